// The page's confinement in the real web view: its policy, the frozen prototype, the shell commands it may
// not call and the navigations it may not make.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { inPage, openSession, prepareLauncher, waitFor } from './lib/harness.mjs';

let session;
let service;

before(async () => {
  const prepared = await prepareLauncher('security');
  service = prepared.service;
  session = await openSession(prepared.env);
  await waitFor('the bridge', () => session.driver.executeScript('return document.readyState === "complete" && !!window.__TAMBEROL_IPC__'), 20000);
});

after(async () => {
  await session?.close();
});

// Collects the policy violations of what body does to the page for a moment.
const violationsOf = (body) =>
  inPage(
    session.driver,
    `const seen = [];
     document.addEventListener('securitypolicyviolation', (e) => seen.push({ directive: e.violatedDirective, blocked: e.blockedURI }));
     ${body}
     setTimeout(() => done({ seen, ran: window.__inlineRan === true }), 1500);`,
  );

test('an inline script is refused', async () => {
  const result = await violationsOf(`
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.head.appendChild(s);`);
  assert.equal(result.ran, false);
  assert.ok(result.seen.some((v) => v.directive.startsWith('script-src')), JSON.stringify(result.seen));
});

test('images load only from the page itself, data: and the operators file host', async () => {
  const result = await violationsOf(`
    for (const src of ['${service.origin('other.localhost')}/files/x.png', '${service.origin('files.localhost')}/x.png',
                       'data:image/gif;base64,R0lGODlhAQABAAAAACw=']) {
      const img = new Image();
      img.src = src;
      document.body.appendChild(img);
    }`);
  const blocked = result.seen.filter((v) => v.directive.startsWith('img-src')).map((v) => v.blocked);
  assert.equal(blocked.length, 1, JSON.stringify(result.seen));
  assert.match(blocked[0], /other\.localhost/);
});

test('the page cannot fetch anything by itself', async () => {
  const result = await inPage(session.driver, `fetch('./index.html').then(() => done('fetched'), () => done('refused'))`);
  assert.equal(result, 'refused');
});

test('Object.prototype cannot be changed', async () => {
  const result = await session.driver.executeScript(`
    'use strict';
    try { Object.prototype.polluted = 1; } catch (e) { /* frozen */ }
    return [Object.isFrozen(Object.prototype), ({}).polluted === undefined];`);
  assert.deepEqual(result, [true, true]);
});

test('shell commands outside the grant are refused with a plain text naming them', async () => {
  const call = (cmd) =>
    inPage(session.driver, `window.__TAMBEROL_IPC__.invoke(${JSON.stringify(cmd)}, {}).then((v) => done({ value: v }), (e) => done({ rejected: e }))`);
  for (const cmd of ['window:set_title', 'window:set_size', 'event:emit', 'shell:open']) {
    const answer = await call(cmd);
    assert.equal(typeof answer.rejected, 'string', JSON.stringify(answer));
    assert.match(answer.rejected, new RegExp(`${cmd} not allowed`));
  }
  assert.deepEqual(await call('window:is_maximized'), { value: false });
  // An application command that fails rejects with the error object, not with text.
  const failed = await inPage(session.driver, `window.__TAMBEROL_IPC__.invoke('set_channel', { channel: 'Not A Channel' }).then((v) => done({ value: v }), (e) => done({ rejected: e }))`);
  assert.equal(typeof failed.rejected, 'object', JSON.stringify(failed));
  assert.equal(failed.rejected.code, 'unknown_channel');
  // A mistyped argument is the shell's own refusal again: plain text.
  const mistyped = await inPage(session.driver, `window.__TAMBEROL_IPC__.invoke('set_channel', { channel: 5 }).then((v) => done({ value: v }), (e) => done({ rejected: e }))`);
  assert.equal(typeof mistyped.rejected, 'string', JSON.stringify(mistyped));
});

test('navigation away from the launcher page is refused', async () => {
  const { driver } = session;
  await driver.executeScript('window.__stillHere = true');
  for (const target of [`${service.origin('other.localhost')}/`, 'data:text/html,<p>away</p>', 'about:blank']) {
    await driver.executeScript('location.href = arguments[0]', target);
    await new Promise((resolve) => setTimeout(resolve, 700));
    assert.deepEqual(await driver.executeScript('return [location.href, window.__stillHere === true]'), [
      'tamberol://app/index.html',
      true,
    ]);
  }
  // A new window is refused as well.
  assert.equal(await driver.executeScript(`return window.open('${service.origin('other.localhost')}/')`), null);
});
