import { useCallback, useSyncExternalStore } from 'react';
import { useSnapshot } from '../bridge/store';
import { useUi } from '../frame/UiContext';
import { createValueStore } from '../ui/externalStore';
import { unlockSound } from '../ui/sound';
import { runAction } from '../ui/toasts';
import { ACTION_CONTEXT, playAction, samePlayAction } from './playAction';

// One pending counter for the whole page: every main-action button waits together.
const pending = createValueStore(0);

export function usePlayAction() {
  const action = useSnapshot(playAction, samePlayAction);
  const count = useSyncExternalStore(pending.subscribe, pending.get, pending.get);
  const { openAccounts } = useUi();
  const run = useCallback(() => {
    if (action.kind === 'sign_in') {
      openAccounts();
      return;
    }
    unlockSound();
    pending.set(pending.get() + 1);
    void runAction(ACTION_CONTEXT[action.kind], action.run).finally(() => pending.set(pending.get() - 1));
  }, [action, openAccounts]);
  return { action, pending: count > 0, run };
}
