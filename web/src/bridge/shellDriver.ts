import { normalizeIpcError } from './errors';
import type { AccountView, BackendDriver, LauncherSnapshot, ShellIpc, Unsubscribe } from './types';

export const SNAPSHOT_EVENT = 'launcher://snapshot';
const RESIZED_EVENT = 'window:resized';

export function createShellDriver(ipc: ShellIpc): BackendDriver {
  // Application commands fail with the IPC error form, the shell's own refusals with plain text:
  // both reach the caller normalised.
  const call = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    try {
      return (await ipc.invoke(cmd, args)) as T;
    } catch (failure) {
      throw normalizeIpcError(failure);
    }
  };
  const listen = async (event: string, handler: (payload: unknown) => void): Promise<Unsubscribe> =>
    await ipc.listen(event, handler);

  return {
    kind: 'shell',
    snapshot: () => call<LauncherSnapshot>('snapshot'),
    subscribe: (listener) => listen(SNAPSHOT_EVENT, (payload) => listener(payload as LauncherSnapshot)),
    refresh: () => call('refresh'),
    install: () => call('install'),
    repair: () => call('repair'),
    cancelTask: (discard = false) => call('cancel_task', { discard }),
    launch: () => call('launch'),
    setChannel: (channel) => call('set_channel', { channel }),
    selectAccount: (id) => call('select_account', { id }),
    login: (input) => {
      const sent: Record<string, string> = { username: input.username, password: input.password };
      if (input.otp !== undefined) sent.otp = input.otp;
      return call<AccountView>('login', { input: sent });
    },
    removeAccount: (id) => call('remove_account', { id }),
    dismissError: (id) => call('dismiss_error', { id }),
    openExternal: (url) => call('open_external', { url }),
    openFolder: (target) => call('open_folder', { target }),
    installLauncherUpdate: () => call('launcher_update_install'),
    uiReady: () => call('ui_ready'),
    window: {
      minimize: async () => {
        await ipc.invoke('window:minimize', {});
      },
      toggleMaximize: async () => {
        await ipc.invoke('window:toggle_maximize', {});
      },
      close: async () => {
        await ipc.invoke('window:close', {});
      },
      isMaximized: async () => (await ipc.invoke('window:is_maximized', {})) === true,
      onResized: (callback) => listen(RESIZED_EVENT, () => callback()),
    },
  };
}
