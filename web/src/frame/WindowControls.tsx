import { Minus, Square, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { windowActions } from '../bridge/actions';
import { RestoreGlyph } from '../ui/components';

function useIsMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let gone = false;
    let frame: number | null = null;
    let unlisten: (() => void) | null = null;
    const check = () => {
      if (frame !== null) return;
      frame = requestAnimationFrame(() => {
        frame = null;
        windowActions
          .isMaximized()
          .then((value) => {
            if (!gone) setMaximized(value);
          })
          .catch((failure) => console.warn('[ui] isMaximized failed', failure));
      });
    };
    check();
    windowActions
      .onResized(check)
      .then((stop) => {
        if (gone) stop();
        else unlisten = stop;
      })
      .catch((failure) => console.warn('[ui] window resize listener failed', failure));
    return () => {
      gone = true;
      if (frame !== null) cancelAnimationFrame(frame);
      unlisten?.();
    };
  }, []);
  return maximized;
}

const logFailure = (name: string) => (failure: unknown) => console.error(`[ui] ${name} failed`, failure);

export function WindowControls() {
  const maximized = useIsMaximized();
  return (
    <div className="window-controls" data-drag-region="">
      <button
        type="button"
        className="window-button"
        aria-label="Minimize window"
        title="Minimize"
        onClick={() => windowActions.minimize().catch(logFailure('minimize'))}
      >
        <Minus size={14} aria-hidden="true" />
      </button>
      <button
        type="button"
        className="window-button"
        aria-label={maximized ? 'Restore window' : 'Maximize window'}
        title={maximized ? 'Restore' : 'Maximize'}
        onClick={() => windowActions.toggleMaximize().catch(logFailure('toggle maximize'))}
      >
        {maximized ? <RestoreGlyph size={11} /> : <Square size={11} aria-hidden="true" />}
      </button>
      <button
        type="button"
        className="window-button close"
        aria-label="Close window"
        title="Close"
        onClick={() => windowActions.close().catch(logFailure('close'))}
      >
        <X size={17} aria-hidden="true" />
      </button>
    </div>
  );
}
