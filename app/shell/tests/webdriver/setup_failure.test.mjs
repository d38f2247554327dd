// A launcher that cannot be set up says why on standard error, leaves no window and ends with 1.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { mapState, prepareLauncher, programs, START_LIMIT_MS, startLauncher, within } from './lib/harness.mjs';

async function failedStart(env) {
  const child = startLauncher(programs.launcher(), env);
  const result = await within(START_LIMIT_MS, child.exited, () => ({ code: 'still running' }));
  if (result.code === 'still running') child.kill('SIGKILL');
  return { code: result.code, output: child.output, window: mapState(child.pid) };
}

test('a launcher that cannot be set up prints why and ends with 1', async () => {
  const { dir, env } = await prepareLauncher('setup-failure');
  const settings = JSON.parse(fs.readFileSync(env.TAMBEROL_DEV_SETTINGS, 'utf8'));
  const variant = (name, change) => {
    const file = path.join(dir, `${name}.json`);
    fs.writeFileSync(file, JSON.stringify(change({ ...settings })));
    return { ...env, TAMBEROL_DEV_SETTINGS: file, TAMBEROL_ROOT: path.join(dir, `root-${name}`) };
  };
  const cases = [
    ['no usable key', variant('no-key', (s) => ({ ...s, manifest_keys: 'abc:not a key' })), /no trusted manifest keys/],
    ['a plain-HTTP base address', variant('http', (s) => ({ ...s, service_base: 'http://cdn.localhost:1' })), /must be https/],
    ['a base address that does not parse', variant('bad-url', (s) => ({ ...s, service_base: 'https://exa mple.com' })), /CDN URL https:\/\/exa mple\.com: /],
  ];
  // A state file that cannot be read (a folder where the file belongs).
  const unreadable = { ...env, TAMBEROL_ROOT: path.join(dir, 'root-unreadable') };
  fs.mkdirSync(path.join(unreadable.TAMBEROL_ROOT, 'state.json'), { recursive: true });
  cases.push(['an unreadable state file', unreadable, /state\.json/]);

  for (const [name, caseEnv, reason] of cases) {
    const rootWasThere = fs.existsSync(caseEnv.TAMBEROL_ROOT);
    const result = await failedStart(caseEnv);
    assert.equal(result.code, 1, `${name}: ${result.output}`);
    assert.match(result.output, /^Tamberol failed to start: /m, name);
    assert.match(result.output, reason, name);
    assert.equal(result.window, null, `${name}: a window is left`);
    // The log file is made before set-up, and a data root made for it is the user's alone.
    if (!rootWasThere) assert.equal(fs.statSync(caseEnv.TAMBEROL_ROOT).mode & 0o777, 0o700, `${name}: the data root's mode`);
  }
});
