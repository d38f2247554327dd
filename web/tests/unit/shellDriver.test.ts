import { describe, expect, it, vi } from 'vitest';
import { createShellDriver } from '../../src/bridge/shellDriver';

function ipc() {
  return {
    invoke: vi.fn(async (_cmd: string, _args?: Record<string, unknown>): Promise<unknown> => null),
    listen: vi.fn((_event: string, _handler: (payload: unknown) => void) => () => undefined),
  };
}

describe('shell driver', () => {
  it.each([
    ['refresh', [], 'refresh', {}],
    ['cancelTask', [], 'cancel_task', { discard: false }],
    ['cancelTask', [true], 'cancel_task', { discard: true }],
    ['setChannel', ['beta'], 'set_channel', { channel: 'beta' }],
    ['selectAccount', ['acc-1'], 'select_account', { id: 'acc-1' }],
    ['removeAccount', ['acc-1'], 'remove_account', { id: 'acc-1' }],
    ['dismissError', [3], 'dismiss_error', { id: 3 }],
    ['openExternal', ['https://example.com/'], 'open_external', { url: 'https://example.com/' }],
    ['openFolder', ['logs'], 'open_folder', { target: 'logs' }],
    ['installLauncherUpdate', [], 'launcher_update_install', {}],
    ['uiReady', [], 'ui_ready', {}],
    ['login', [{ username: 'a', password: 'b' }], 'login', { input: { username: 'a', password: 'b' } }],
    ['login', [{ username: 'a', password: 'b', otp: '1' }], 'login', { input: { username: 'a', password: 'b', otp: '1' } }],
  ] as const)('%s(%j) sends %s %j', async (operation, args, cmd, sent) => {
    const bridge = ipc();
    const driver = createShellDriver(bridge);
    await (driver[operation] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(bridge.invoke).toHaveBeenCalledWith(cmd, sent);
  });

  it('rejects with the normalised error, for the error form and for a plain refusal', async () => {
    const bridge = ipc();
    const driver = createShellDriver(bridge);
    bridge.invoke.mockRejectedValueOnce({ kind: 'busy', code: 'busy', message: 'Busy.', details: '', retryable: false });
    await expect(driver.install()).rejects.toEqual({ kind: 'busy', code: 'busy', message: 'Busy.', details: '', retryable: false });
    bridge.invoke.mockRejectedValueOnce('launcher not ready');
    await expect(driver.repair()).rejects.toMatchObject({ kind: 'internal', code: 'internal', message: 'launcher not ready' });
  });

  it('subscribes to the snapshot event and hands each payload on', async () => {
    const bridge = ipc();
    const driver = createShellDriver(bridge);
    const got: unknown[] = [];
    const stop = await driver.subscribe((s) => got.push(s));
    expect(bridge.listen).toHaveBeenCalledWith('launcher://snapshot', expect.any(Function));
    bridge.listen.mock.calls[0][1]({ rev: 9 });
    expect(got).toEqual([{ rev: 9 }]);
    expect(typeof stop).toBe('function');
    bridge.invoke.mockResolvedValueOnce(true);
    expect(await driver.window.isMaximized()).toBe(true);
    expect(bridge.invoke).toHaveBeenLastCalledWith('window:is_maximized', {});
  });
});
