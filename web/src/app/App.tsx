import { Logo, ProgressBar, StonePanel } from '../ui/components';
import { useSnapshot } from '../bridge/store';
import { selectDisplayVersion, selectGameStatus, selectTask } from '../bridge/selectors';
import { ToastStack } from '../ui/ToastStack';
import { useFinishTone } from '../ui/sound';
import { formatPercent } from '../ui/format';
import { useMotionPreference } from './useMotionPreference';

export function App() {
  useFinishTone();
  useMotionPreference();
  const status = useSnapshot(selectGameStatus);
  const version = useSnapshot(selectDisplayVersion);
  const task = useSnapshot(selectTask);
  return (
    <div className="app">
      <div className="app-ground" aria-hidden="true" />
      <main className="app-main">
        <StonePanel className="home-panel" labelledBy="home-title">
          <Logo large />
          <h1 id="home-title" className="eyebrow">
            {status.replace(/_/g, ' ')}
          </h1>
          {version && <p className="muted">Version {version}</p>}
          {task && <ProgressBar fraction={task.progress.fraction} label={`${task.kind} ${formatPercent(task.progress.fraction)}`} />}
        </StonePanel>
      </main>
      <ToastStack />
      <div className="window-frame" aria-hidden="true">
        <span className="frame-highlight" />
      </div>
    </div>
  );
}
