import type { CSSProperties } from 'react';

export type ProgressTone = 'active' | 'paused' | 'ready' | 'idle';

interface ProgressBarProps {
  fraction: number | null | undefined;
  label: string;
  tone?: ProgressTone;
  indeterminate?: boolean;
}

export function clampFraction(fraction: number | null | undefined): number {
  if (typeof fraction !== 'number' || !Number.isFinite(fraction)) return 0;
  return Math.min(1, Math.max(0, fraction));
}

export function ProgressBar({ fraction, label, tone = 'active', indeterminate = false }: ProgressBarProps) {
  const f = clampFraction(fraction);
  const style = { '--progress': String(f) } as CSSProperties;
  return (
    <div
      className={`progress-track ${tone}${indeterminate ? ' indeterminate' : ''}`}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={indeterminate ? undefined : Math.floor(f * 100)}
      style={style}
    >
      <span className="progress-fill" />
    </div>
  );
}
