import { Info, TriangleAlert, X } from 'lucide-react';
import { useState } from 'react';
import { actions } from '../bridge/actions';
import { selectError } from '../bridge/selectors';
import { useSnapshot } from '../bridge/store';
import type { ErrorView } from '../bridge/types';
import { unlockSound } from './sound';
import { copyText, dismissToast, pushToast, runAction, useToasts } from './toasts';

interface ErrorToastProps {
  message: string;
  details: string;
  copy: string;
  onRetry?: () => void;
  onDismiss: () => void;
}

const joinParts = (parts: string[]) => parts.filter((p) => p !== '').join('\n\n');

export function ErrorToast({ message, details, copy, onRetry, onDismiss }: ErrorToastProps) {
  const [expanded, setExpanded] = useState(false);
  const copyDetails = () => {
    copyText(copy).then(
      () => pushToast('Error details copied.'),
      (failure) => {
        console.error('[ui] copy failed', failure);
        pushToast("Couldn't copy to the clipboard.", 'error');
      },
    );
  };
  return (
    <div className="toast error" role="alert">
      <TriangleAlert size={18} aria-hidden="true" className="toast-icon" />
      <div className="toast-body">
        <p className="toast-message">{message}</p>
        {expanded && details !== '' && <pre className="toast-details selectable">{details}</pre>}
        <div className="toast-links">
          {onRetry && (
            <button type="button" className="text-link" onClick={onRetry}>
              Retry
            </button>
          )}
          {details !== '' && (
            <button type="button" className="text-link" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
              {expanded ? 'Hide details' : 'Details'}
            </button>
          )}
          <button type="button" className="text-link" onClick={copyDetails}>
            Copy details
          </button>
          <button
            type="button"
            className="text-link"
            onClick={() => void runAction('Opening logs', () => actions.openFolder('logs'))}
          >
            Open logs
          </button>
        </div>
      </div>
      <button type="button" className="icon-button toast-close" aria-label="Dismiss" onClick={onDismiss}>
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}

export function recordedErrorCopyText(error: ErrorView): string {
  return joinParts([
    error.message,
    `action: ${error.action}  kind: ${error.kind}  code: ${error.code}`,
    error.details,
  ]);
}

export function retryActionFor(error: ErrorView): (() => Promise<void>) | null {
  if (!error.retryable) return null;
  if (error.action === 'install' || error.action === 'update') return actions.install;
  if (error.action === 'repair') return actions.repair;
  return null;
}

function RecordedErrorToast({ error }: { error: ErrorView }) {
  const retry = retryActionFor(error);
  const dismiss = () => void runAction('Dismiss', () => actions.dismissError(error.id));
  return (
    <ErrorToast
      message={error.message}
      details={error.details}
      copy={recordedErrorCopyText(error)}
      onDismiss={dismiss}
      onRetry={
        retry
          ? () => {
              unlockSound();
              dismiss();
              void runAction('Retry', retry);
            }
          : undefined
      }
    />
  );
}

export function ToastStack() {
  const error = useSnapshot(selectError);
  const toasts = useToasts();
  if (error === null && toasts.length === 0) return null;
  return (
    <div className="toast-stack">
      {error !== null && <RecordedErrorToast key={`recorded-${error.id}`} error={error} />}
      {toasts.map((toast) =>
        toast.tone === 'error' ? (
          <ErrorToast
            key={toast.id}
            message={toast.message}
            details={toast.details}
            copy={joinParts([toast.message, toast.details])}
            onDismiss={() => dismissToast(toast.id)}
          />
        ) : (
          <div key={toast.id} className="toast info" role="status">
            <Info size={17} aria-hidden="true" className="toast-icon" />
            <p className="toast-message">{toast.message}</p>
            <button type="button" className="icon-button toast-close" aria-label="Dismiss" onClick={() => dismissToast(toast.id)}>
              <X size={16} aria-hidden="true" />
            </button>
          </div>
        ),
      )}
    </div>
  );
}
