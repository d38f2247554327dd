// The page's confinement in the real web view: its policy, the frozen prototype, the shell commands it may
// not call and the navigations it may not make.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';
import { inPage, openSession, prepareLauncher, STEP_LIMIT_MS, waitFor } from './lib/harness.mjs';
import { snapshot as pageSnapshot } from './lib/journey.mjs';

let session;
let service;

before(async () => {
  const prepared = await prepareLauncher('security');
  service = prepared.service;
  session = await openSession(prepared.env, undefined, { keepOutput: true });
  await waitFor('the bridge', () => session.driver.executeScript('return document.readyState === "complete" && !!window.__TAMBEROL_IPC__'), 20000);
});

after(async () => {
  await session?.close();
});

// The launcher's own lines (kept from the test's output) for a test that fails.
afterEach((t) => {
  if (t.passed === false) console.log(`--- the launcher's output:\n${session?.output().slice(-6000)}`);
});

// Collects the policy violations of what body does to the page until `until` (page script: a function of
// them) holds. The web view reports them as events within milliseconds; after 20 s (room for a loaded
// machine, within the driver's 30 s for a script) the test takes what came.
const violationsOf = (body, until) =>
  inPage(
    session.driver,
    `const seen = [];
     document.addEventListener('securitypolicyviolation', (e) => seen.push({ directive: e.violatedDirective, blocked: e.blockedURI }));
     const until = ${until};
     ${body}
     const end = Date.now() + 20000;
     const look = () => (until(seen) || Date.now() > end ? done({ seen, ran: window.__inlineRan === true }) : setTimeout(look, 20));
     look();`,
  );

test('an inline script is refused', async () => {
  // One that is let in runs as it is added.
  const result = await violationsOf(`
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.head.appendChild(s);`, `(seen) => seen.some((v) => v.directive.startsWith('script-src'))`);
  assert.equal(result.ran, false);
  assert.ok(result.seen.some((v) => v.directive.startsWith('script-src')), JSON.stringify(result.seen));
});

test('images load only from the page itself, data: and the operators file host', async () => {
  // Until every image has loaded or failed, and the refused one was reported.
  const result = await violationsOf(`
    window.__testImages = [];
    for (const src of ['${service.origin('other.localhost')}/files/x.png', '${service.origin('files.localhost')}/x.png',
                       'data:image/gif;base64,R0lGODlhAQABAAAAACw=']) {
      const img = new Image();
      img.src = src;
      document.body.appendChild(img);
      window.__testImages.push(img);
    }`, `(seen) => window.__testImages.every((img) => img.complete) && seen.some((v) => v.directive.startsWith('img-src'))`);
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

const snapshot = () => pageSnapshot(session.driver);

// A message as the page's world can post it, bypassing __TAMBEROL_IPC__ (whose JSON.stringify cannot even
// write the deepest ones): the bridge's own relay event, answered with the native side's envelope.
const postRaw = (message) =>
  inPage(
    session.driver,
    `const id = 'raw-' + Math.random().toString(36).slice(2);
     window.addEventListener('tamberol:answer', function answered(event) {
       if (!event.detail.startsWith(id + ' ')) return;
       window.removeEventListener('tamberol:answer', answered);
       done(JSON.parse(event.detail.slice(id.length + 1)));
     });
     window.dispatchEvent(new CustomEvent('tamberol:call', { detail: id + ' ' + arguments[0] }));`,
    message,
  );

test('calls nested beyond the JSON limit are refused and the launcher stays up', async () => {
  // The depth counts the call object itself: {"cmd":"snapshot","args":{"x":[[…]]}}.
  const nested = (depth) => `{"cmd":"snapshot","args":{"x":${'['.repeat(depth - 2)}${']'.repeat(depth - 2)}}}`;
  for (const [depth, taken] of [[10, true], [128, true], [129, false], [10000, false], [100000, false]]) {
    const answer = await postRaw(nested(depth));
    if (taken) assert.equal(typeof answer.value?.rev, 'number', `${depth}: ${JSON.stringify(answer)}`);
    else assert.deepEqual(answer, { ok: false, refused: 'malformed call' }, String(depth));
  }
  assert.equal(typeof (await snapshot()).rev, 'number', 'the launcher still answers');
});

test('a key given twice is refused as the page wrote it', async () => {
  for (const message of [
    '{"cmd":"set_channel","args":{"channel":"beta","channel":"Live"}}',
    '{"cmd":"login","args":{"input":{"username":"player","password":"a","password":"b"}}}',
    '{"cmd":"cancel_task","args":{"discard":false,"discard":true}}',
  ]) {
    const answer = await postRaw(message);
    assert.equal(answer.ok, false, message);
    assert.match(answer.refused ?? '', /duplicate/, `${message}: ${JSON.stringify(answer)}`);
  }
  assert.match((await postRaw('{"cmd":"snapshot","cmd":"install"}')).refused, /^malformed call/);
  // The launcher is still on its channel: neither call got through with its last key.
  const now = await snapshot();
  assert.equal(now.channel, 'live');
  assert.equal(now.task, null);
});

test('a subframe of the launcher page gets no bridge and no answer', async () => {
  const { driver } = session;
  // frame-src keeps their srcdoc out: each is left with an empty document, sandboxed (origin null) or of the
  // page's own origin, and its scripts are run here by the driver.
  const frames = { sandboxed: true, srcdoc: false };
  for (const [name, sandboxed] of Object.entries(frames)) {
    await driver.executeScript(
      `const frame = document.createElement('iframe');
       frame.id = arguments[0];
       if (arguments[1]) frame.setAttribute('sandbox', 'allow-scripts');
       frame.srcdoc = '<p>inside</p>';
       document.body.append(frame);`,
      `frame-${name}`,
      sandboxed,
    );
  }
  try {
    for (const [name, sandboxed] of Object.entries(frames)) {
      const frame = await waitFor(`the ${name} frame`, async () => (await driver.findElements({ css: `#frame-${name}` }))[0], STEP_LIMIT_MS);
      await driver.switchTo().frame(frame);
      const seen = await inPage(
        driver,
        `const message = JSON.stringify({ cmd: 'snapshot', args: {} });
         const seen = { origin: String(window.origin), bridge: typeof window.__TAMBEROL_IPC__, answers: [] };
         const handler = window.webkit?.messageHandlers?.tamberol;
         seen.handler = typeof handler;
         if (handler) handler.postMessage(message).then((text) => seen.answers.push(text), (e) => seen.answers.push('rejected ' + e));
         window.addEventListener('tamberol:answer', (event) => seen.answers.push(event.detail));
         window.dispatchEvent(new CustomEvent('tamberol:call', { detail: 'frame-1 ' + message }));
         setTimeout(() => done(seen), 1500);`,
      );
      await driver.switchTo().defaultContent();
      assert.deepEqual(seen.answers, [], `${name}: ${JSON.stringify(seen.answers).slice(0, 200)}`);
      assert.equal(seen.origin, sandboxed ? 'null' : 'tamberol://app', name);
      assert.equal(seen.bridge, 'undefined', name);
      assert.equal(seen.handler, 'undefined', name);
    }
  } finally {
    await driver.switchTo().defaultContent();
    await driver.executeScript(`for (const id of ['frame-sandboxed', 'frame-srcdoc']) document.getElementById(id)?.remove();`);
  }
  // The page itself is still answered.
  assert.equal(typeof (await snapshot()).rev, 'number');
});

test('navigation away from the launcher page is refused', async () => {
  const { driver } = session;
  await driver.executeScript('window.__stillHere = true');
  const refusals = () => session.output().match(/navigation to .* refused/g)?.length ?? 0;
  for (const target of [`${service.origin('other.localhost')}/`, 'data:text/html,<p>away</p>', 'about:blank']) {
    const before = refusals();
    await driver.executeScript('location.href = arguments[0]', target);
    // The launcher's refusal, logged as it decides; a navigation let through would not be waited for.
    await waitFor(`the refusal of ${target}`, () => refusals() > before, STEP_LIMIT_MS);
    assert.deepEqual(await driver.executeScript('return [location.href, window.__stillHere === true]'), [
      'tamberol://app/index.html',
      true,
    ]);
  }
  // A new window is refused as well.
  assert.equal(await driver.executeScript(`return window.open('${service.origin('other.localhost')}/')`), null);
});
