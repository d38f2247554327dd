// Injected by the shell at document start into the top frame of the launcher's own page only, in a script
// world of its own. The native message handler exists in that world alone, so no script of the page's world
// and nothing in a subframe can post to it; this relay is the one way in. It carries the calls of
// window.__TAMBEROL_IPC__ (bridge.js, in the page's world of the same frame) to the handler and each answer
// back, as events on the window the two worlds share: "tamberol:call" with "<id> <message>", then
// "tamberol:answer" with "<id> <answer envelope>". Only texts cross: objects stay in the world that made them.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.tamberol;
  const post = Function.prototype.call.bind(handler.postMessage, handler);
  const stringify = JSON.stringify;

  function answer(id, envelope) {
    window.dispatchEvent(new CustomEvent('tamberol:answer', { detail: `${id} ${envelope}` }));
  }

  window.addEventListener('tamberol:call', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const split = detail.indexOf(' ');
    if (split <= 0) return;
    const id = detail.slice(0, split);
    post(detail.slice(split + 1)).then(
      (text) => answer(id, String(text)),
      (failure) => answer(id, stringify({ ok: false, refused: failure instanceof Error ? failure.message : String(failure) })),
    );
  });
})();
