import { getDriver } from './driver';
import type { FolderTarget, LoginInput } from './types';

// The one way views reach the native side.
export const actions = {
  refresh: async () => (await getDriver()).refresh(),
  install: async () => (await getDriver()).install(),
  repair: async () => (await getDriver()).repair(),
  pause: async () => (await getDriver()).cancelTask(false),
  cancel: async (discard = false) => (await getDriver()).cancelTask(discard),
  launch: async () => (await getDriver()).launch(),
  setChannel: async (channel: string) => (await getDriver()).setChannel(channel),
  selectAccount: async (id: string) => (await getDriver()).selectAccount(id),
  login: async (input: LoginInput) => (await getDriver()).login(input),
  removeAccount: async (id: string) => (await getDriver()).removeAccount(id),
  dismissError: async (id: number) => (await getDriver()).dismissError(id),
  openExternal: async (url: string) => (await getDriver()).openExternal(url),
  openFolder: async (target: FolderTarget) => (await getDriver()).openFolder(target),
  installLauncherUpdate: async () => (await getDriver()).installLauncherUpdate(),
};

export const windowActions = {
  minimize: async () => (await getDriver()).window.minimize(),
  toggleMaximize: async () => (await getDriver()).window.toggleMaximize(),
  isMaximized: async () => (await getDriver()).window.isMaximized(),
  close: async () => (await getDriver()).window.close(),
  onResized: async (callback: () => void) => (await getDriver()).window.onResized(callback),
};
