import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { LauncherDialog, ProgressBar, Segmented, Toggle } from '../../src/ui/components';

describe('ProgressBar', () => {
  it.each([
    [1.7, false, '100', '1'],
    [-0.3, false, '0', '0'],
    [Number.NaN, false, '0', '0'],
    [undefined, false, '0', '0'],
    [0.466, false, '46', '0.466'],
    [0.5, true, null, '0.5'],
  ])('fraction %s (indeterminate %s) shows value %s', (fraction, indeterminate, value, fill) => {
    render(<ProgressBar fraction={fraction} label="Downloading" indeterminate={indeterminate} />);
    const bar = screen.getByRole('progressbar', { name: 'Downloading' });
    expect(bar.getAttribute('aria-valuenow')).toBe(value);
    expect(bar.style.getPropertyValue('--progress')).toBe(fill);
    expect(bar.classList.contains('indeterminate')).toBe(indeterminate);
  });
});

function DialogOwner({ onClose }: { onClose: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      {open && (
        <LauncherDialog
          title="Sign in"
          onClose={() => {
            onClose();
            setOpen(false);
          }}
        >
          <input aria-label="Username" data-autofocus />
        </LauncherDialog>
      )}
    </>
  );
}

describe('LauncherDialog', () => {
  it('focuses the marked input, leaves Escape to its owner and gives focus back', () => {
    const onClose = vi.fn();
    render(<DialogOwner onClose={onClose} />);
    const opener = screen.getByRole('button', { name: 'Open' });
    opener.focus();
    fireEvent.click(opener);
    expect(screen.getByRole('dialog', { name: 'Sign in' })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByLabelText('Username'));
    fireEvent.keyDown(screen.getByLabelText('Username'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('a click on the backdrop asks to close, a click inside does not', () => {
    const onClose = vi.fn();
    render(
      <LauncherDialog title="Article" onClose={onClose}>
        <p>Body</p>
      </LauncherDialog>,
    );
    fireEvent.click(screen.getByText('Body'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Close dialog' }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('small controls', () => {
  it('a toggle reports the opposite state; the segmented control moves with arrow keys', () => {
    const onToggle = vi.fn();
    const onChannel = vi.fn();
    render(
      <>
        <Toggle label="Sound" on onChange={onToggle} />
        <Segmented
          label="Channel"
          options={[
            { value: 'live', label: 'Live' },
            { value: 'beta', label: 'Beta' },
          ]}
          value="live"
          onChange={onChannel}
        />
      </>,
    );
    const toggle = screen.getByRole('switch', { name: 'Sound' });
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(toggle);
    expect(onToggle).toHaveBeenCalledWith(false);
    expect(screen.getByRole('radio', { name: 'Live' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.keyDown(screen.getByRole('radiogroup'), { key: 'ArrowRight' });
    expect(onChannel).toHaveBeenCalledWith('beta');
  });
});
