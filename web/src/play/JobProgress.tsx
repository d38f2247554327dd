import { CircleCheck, Circle, Pause } from 'lucide-react';
import { selectResume, selectTask } from '../bridge/selectors';
import { useSnapshot } from '../bridge/store';
import type { TaskKind, TaskPhase, TaskView } from '../bridge/types';
import { ProgressBar, Spinner } from '../ui/components';
import { formatBytes, formatDuration, formatPercent, formatSpeed } from '../ui/format';

export const STEPS: readonly TaskPhase[] = ['preparing', 'verifying', 'downloading', 'finalizing'];

const VERBS: Record<TaskKind, string> = { install: 'Installing', repair: 'Repairing', update: 'Updating' };
const FILE_NOUNS: Record<TaskKind, string> = { install: 'game files', repair: 'missing files', update: 'update files' };

export function taskLabel(task: TaskView): string {
  if (task.cancelling) return task.kind === 'repair' ? 'Stopping...' : 'Pausing...';
  if (task.phase === 'verifying') return 'Verifying...';
  if (task.phase === 'finalizing') return 'Finalizing...';
  return `${VERBS[task.kind]}...`;
}

function stepText(step: TaskPhase, kind: TaskKind, done: boolean): string {
  switch (step) {
    case 'preparing':
      return done ? 'Prepared' : 'Preparing...';
    case 'verifying':
      return done ? 'Files verified' : 'Verifying files...';
    case 'downloading':
      return done ? `Downloaded ${FILE_NOUNS[kind]}` : `Downloading ${FILE_NOUNS[kind]}...`;
    case 'finalizing':
      return done ? 'Finalized' : 'Finalizing...';
  }
}

export function JobSteps({ kind, current }: { kind: TaskKind; current: TaskPhase | 'done' }) {
  const position = current === 'done' ? STEPS.length : STEPS.indexOf(current);
  const at = position < 0 ? -1 : position;
  return (
    <ol className="job-steps">
      {STEPS.map((step, i) => {
        const state = at >= 0 && i < at ? 'done' : i === at ? 'active' : 'pending';
        return (
          <li key={step} className={`job-step ${state}`}>
            {state === 'done' ? <CircleCheck size={13} aria-hidden="true" /> : <Circle size={13} aria-hidden="true" />}
            {stepText(step, kind, state === 'done')}
          </li>
        );
      })}
    </ol>
  );
}

export function progressDetail(task: TaskView): string[] {
  const { progress, phase } = task;
  const downloading = phase === 'downloading';
  const done = downloading ? progress.downloadDone : progress.bytesDone;
  const total = downloading ? progress.downloadTotal : progress.bytesTotal;
  const parts = [total > 0 ? `${formatBytes(done)} / ${formatBytes(total)}` : 'Preparing files'];
  if (downloading) {
    parts.push(formatSpeed(progress.speedBps ?? 0));
    const left = formatDuration(progress.etaSecs);
    if (left !== '') parts.push(`${left} left`);
  }
  return parts;
}

export function JobProgress({ showSteps = true }: { showSteps?: boolean }) {
  const task = useSnapshot(selectTask);
  if (task === null) return null;
  return (
    <div className="job-progress">
      <div className="status-line">
        <Spinner />
        <span className="status-label" role="status">
          {taskLabel(task)}
        </span>
        <span className="status-value">{formatPercent(task.progress.fraction)}</span>
      </div>
      <ProgressBar
        fraction={task.progress.fraction}
        label={task.kind === 'repair' ? 'Repair' : 'Game update'}
        tone={task.cancelling ? 'paused' : 'active'}
        indeterminate={task.phase === 'preparing'}
      />
      <p className="progress-detail">
        <span className="detail-items">
          {progressDetail(task).map((part, i) => (
            <span key={i} className="detail-item">
              {part}
            </span>
          ))}
        </span>
      </p>
      {showSteps && <JobSteps kind={task.kind} current={task.phase} />}
    </div>
  );
}

export function PausedProgress() {
  const resume = useSnapshot(selectResume);
  if (resume === null) return null;
  const fraction = resume.bytesTotal > 0 ? resume.bytesDone / resume.bytesTotal : 0;
  return (
    <div className="job-progress paused">
      <div className="status-line">
        <Pause size={13} aria-hidden="true" />
        <span className="status-label">Paused</span>
        <span className="status-value">{formatPercent(fraction)}</span>
      </div>
      <ProgressBar fraction={fraction} label="Game update" tone="paused" />
      <p className="progress-detail split">
        <span>
          {formatBytes(resume.bytesDone)} / {formatBytes(resume.bytesTotal)}
        </span>
        <span>v{resume.version}</span>
      </p>
      <p className="muted small">Your progress is saved.</p>
    </div>
  );
}
