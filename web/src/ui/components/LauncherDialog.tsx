import { X } from 'lucide-react';
import { useEffect, useId, useRef, type ReactNode } from 'react';
import { StonePanel } from './StonePanel';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// A modal dialog keeps the rest of the page inert, but Tab would still leave it for the browser itself.
function keepFocusInside(dialog: HTMLDialogElement, backwards: boolean): boolean {
  const focusable = [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
  if (focusable.length === 0) return false;
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  const active = document.activeElement;
  if (backwards && (active === first || active === dialog)) {
    last.focus();
    return true;
  }
  if (!backwards && active === last) {
    first.focus();
    return true;
  }
  return false;
}

interface LauncherDialogProps {
  title: string;
  children?: ReactNode;
  onClose: () => void;
  wide?: boolean;
}

export function LauncherDialog({ title, children, onClose, wide = false }: LauncherDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!dialog.open) dialog.showModal();
    const target = dialog.querySelector<HTMLElement>('[data-autofocus]');
    (target ?? dialog).focus();
    // Escape is the owner's decision, not the browser's.
    const onCancel = (event: Event) => {
      event.preventDefault();
      closeRef.current();
    };
    dialog.addEventListener('cancel', onCancel);
    return () => {
      dialog.removeEventListener('cancel', onCancel);
      if (dialog.open) dialog.close();
      opener?.focus();
    };
  }, []);

  return (
    <dialog
      ref={ref}
      className={wide ? 'launcher-dialog wide' : 'launcher-dialog'}
      aria-labelledby={titleId}
      tabIndex={-1}
      onClick={(event) => {
        if (event.target === event.currentTarget) closeRef.current();
      }}
      onKeyDown={(event) => {
        // Some engines give no cancel event for a dialog opened without user activation.
        if (event.key === 'Escape') {
          event.preventDefault();
          closeRef.current();
        } else if (event.key === 'Tab' && keepFocusInside(event.currentTarget, event.shiftKey)) {
          event.preventDefault();
        }
      }}
    >
      <StonePanel as="div" className="dialog-panel">
        <div className="dialog-heading">
          <h2 id={titleId}>{title}</h2>
          <button type="button" className="icon-button" aria-label="Close dialog" onClick={() => closeRef.current()}>
            <X size={19} aria-hidden="true" />
          </button>
        </div>
        {children}
      </StonePanel>
    </dialog>
  );
}
