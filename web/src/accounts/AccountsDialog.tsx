import { ChevronRight, Crown, UserPlus } from 'lucide-react';
import { useState } from 'react';
import { shallowEqual } from '../bridge/merge';
import { useSnapshot } from '../bridge/store';
import { selectAccounts, selectAuthEnabled } from '../bridge/selectors';
import type { LauncherSnapshot } from '../bridge/types';
import { useUi } from '../frame/UiContext';
import { LauncherDialog, MetalButton, StonePanel } from '../ui/components';
import { AccountList } from './AccountList';
import { Avatar } from './Avatar';
import { SignInForm } from './SignInForm';

const selectAuth = (s: LauncherSnapshot | null) => {
  const accounts = selectAccounts(s);
  const selected = s?.auth?.selected ?? null;
  return {
    accounts,
    selected,
    current: accounts.find((a) => a.id === selected) ?? null,
    storage: s?.auth?.storage ?? 'keychain',
  };
};

export function AccountsDialog({ onClose }: { onClose: () => void }) {
  const { accounts, selected, current } = useSnapshot(selectAuth, shallowEqual);
  // Decided once, when the dialog opens.
  const [formShown, setFormShown] = useState(() => accounts.length === 0 || current === null || current.expired);
  const has = accounts.length > 0;
  return (
    <LauncherDialog title={has ? 'Accounts' : 'Sign in'} onClose={onClose}>
      {has && <AccountList accounts={accounts} selected={selected} />}
      {formShown ? (
        <div className={has ? 'dialog-form divided' : 'dialog-form'}>
          <SignInForm autoFocus onSignedIn={onClose} />
        </div>
      ) : (
        <button type="button" className="text-link add-account" onClick={() => setFormShown(true)}>
          <UserPlus size={13} aria-hidden="true" /> Add account
        </button>
      )}
    </LauncherDialog>
  );
}

export function AccountPage() {
  const { accounts, selected, current, storage } = useSnapshot(selectAuth, shallowEqual);
  const active = current !== null && !current.expired;
  return (
    <StonePanel className="page account-page" labelledBy="account-title">
      <header className="page-heading">
        <p className="eyebrow">
          <Crown size={17} aria-hidden="true" /> Your identity
        </p>
        <h1 id="account-title">Account</h1>
        <p className="muted">A name to make. A legacy to leave.</p>
      </header>
      <div className="profile">
        <Avatar active={active} large />
        <div>
          <p className="profile-name">{current?.displayName ?? 'Not signed in'}</p>
          {current === null ? (
            <p className="muted">Sign in to play.</p>
          ) : current.expired ? (
            <p className="warning-text">Session expired. Sign in again to play.</p>
          ) : (
            <p className="good-text">Signed in</p>
          )}
        </div>
      </div>
      {accounts.length > 0 && (
        <>
          <h2 className="section-label">Accounts on this device</h2>
          <AccountList accounts={accounts} selected={selected} />
        </>
      )}
      <h2 className="section-label">{accounts.length > 0 ? 'Add an account' : 'Sign in'}</h2>
      <SignInForm />
      {storage === 'file' && (
        <p className="muted small storage-note">No system keychain is available, so sign-ins are saved in a file on this device.</p>
      )}
    </StonePanel>
  );
}

export function AccountWidget() {
  const { accounts, current } = useSnapshot(selectAuth, shallowEqual);
  const enabled = useSnapshot(selectAuthEnabled);
  const { openAccounts } = useUi();
  if (!enabled) return null;
  const others = accounts.filter((a) => a.id !== current?.id).length;
  return (
    <StonePanel className="account-widget" labelledBy="account-widget-title">
      <h2 id="account-widget-title" className="panel-heading">
        <Crown size={15} aria-hidden="true" /> Active account
      </h2>
      <div className="account-widget-body">
        <Avatar active={current !== null && !current.expired} />
        <div className="account-text">
          <span className="account-name">{current?.displayName ?? 'Not signed in'}</span>
          {current === null ? (
            <span className="account-line">Sign in to play</span>
          ) : current.expired ? (
            <span className="account-line warning">Session expired</span>
          ) : (
            <span className="account-line good-text">Signed in</span>
          )}
          {others > 0 && <span className="account-line muted">{others === 1 ? '1 other account' : `${others} other accounts`}</span>}
        </div>
      </div>
      <MetalButton onClick={openAccounts}>
        {current === null ? 'Sign in' : 'Manage account'} <ChevronRight size={13} aria-hidden="true" />
      </MetalButton>
    </StonePanel>
  );
}
