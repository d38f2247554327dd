import { useState } from 'react';
import { actions } from '../bridge/actions';
import type { AccountView } from '../bridge/types';
import { formatRelative } from '../ui/format';
import { runAction } from '../ui/toasts';
import { Avatar } from './Avatar';

export function AccountList({ accounts, selected }: { accounts: readonly AccountView[]; selected: string | null }) {
  const [busy, setBusy] = useState(false);
  const run = (context: string, operation: () => Promise<unknown>) => {
    setBusy(true);
    void runAction(context, operation).finally(() => setBusy(false));
  };
  return (
    <ul className="account-list">
      {accounts.map((account) => {
        const isSelected = account.id === selected;
        let line = `Last used ${formatRelative(account.lastUsedAt)}`;
        if (account.expired) line = 'Session expired, sign in again';
        else if (isSelected) line = 'Playing as this account';
        return (
          <li key={account.id} className={isSelected ? 'account-row selected' : 'account-row'} aria-current={isSelected ? 'true' : undefined}>
            <Avatar active={isSelected && !account.expired} />
            <span className="account-text">
              <span className="account-name">{account.displayName}</span>
              <span className={account.expired ? 'account-line warning' : 'account-line'}>{line}</span>
            </span>
            <span className="account-actions">
              {!isSelected && !account.expired && (
                <button
                  type="button"
                  className="text-link"
                  disabled={busy}
                  onClick={() => run('Switching account', () => actions.selectAccount(account.id))}
                >
                  Use
                </button>
              )}
              <button
                type="button"
                className="text-link"
                disabled={busy}
                aria-label={`Sign out ${account.displayName}`}
                onClick={() => run('Signing out', () => actions.removeAccount(account.id))}
              >
                Sign out
              </button>
            </span>
          </li>
        );
      })}
    </ul>
  );
}
