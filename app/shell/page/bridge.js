// Injected by the shell at document start into the top frame of the launcher's own page, before any script
// of the page. Defines the page's one road to the native side, window.__TAMBEROL_IPC__, adds the drag
// handling of the page's title bar, and then freezes Object.prototype. Everything it needs later is taken
// now, so that no page script can change it. Calls reach the native side through the relay of
// bridge_relay.js, which runs in a script world of its own in this same frame.
(() => {
  'use strict';
  const dispatchEvent = Function.prototype.call.bind(EventTarget.prototype.dispatchEvent);
  const CustomEventType = CustomEvent;
  const PromiseType = Promise;
  const indexOf = Function.prototype.call.bind(String.prototype.indexOf);
  const slice = Function.prototype.call.bind(String.prototype.slice);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const then = Function.prototype.call.bind(Promise.prototype.then);
  const reject = Promise.reject.bind(Promise);
  const mapGet = Function.prototype.call.bind(Map.prototype.get);
  const mapSet = Function.prototype.call.bind(Map.prototype.set);
  const setAdd = Function.prototype.call.bind(Set.prototype.add);
  const setDelete = Function.prototype.call.bind(Set.prototype.delete);
  const arrayFrom = Array.from;
  const getAttribute = Function.prototype.call.bind(Element.prototype.getAttribute);
  const hasAttribute = Function.prototype.call.bind(Element.prototype.hasAttribute);
  const parentElement = Function.prototype.call.bind(Object.getOwnPropertyDescriptor(Node.prototype, 'parentElement').get);
  const tagName = Function.prototype.call.bind(Object.getOwnPropertyDescriptor(Element.prototype, 'tagName').get);
  const mapDelete = Function.prototype.call.bind(Map.prototype.delete);
  const consoleError = console.error.bind(console);
  const ElementType = Element;

  // The relay answers each call with "<id> <answer envelope>"; the id is this script's own count.
  const waiting = new Map();
  let lastId = 0;
  window.addEventListener('tamberol:answer', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const split = indexOf(detail, ' ');
    const id = slice(detail, 0, split);
    const resolve = mapGet(waiting, id);
    if (resolve === undefined) return;
    mapDelete(waiting, id);
    resolve(slice(detail, split + 1));
  });

  function post(message) {
    return new PromiseType((resolve) => {
      const id = String(++lastId);
      mapSet(waiting, id, resolve);
      dispatchEvent(window, new CustomEventType('tamberol:call', { detail: `${id} ${message}` }));
    });
  }

  // Answers come as {"ok":true,"value":…}, {"ok":false,"error":{…}} (a command's user-facing error) or
  // {"ok":false,"refused":"…"} (the shell's own refusal, given to the page as plain text).
  function invoke(cmd, args) {
    let message;
    try {
      message = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (failure) {
      return reject(`invalid arguments for ${String(cmd)}`);
    }
    return then(post(message), (text) => {
      const answer = parse(text);
      if (answer.ok === true) return answer.value === undefined ? null : answer.value;
      if (answer.error !== undefined) throw answer.error;
      throw String(answer.refused);
    });
  }

  const listeners = new Map();

  function listen(event, callback) {
    if (typeof callback !== 'function') throw new TypeError('listen needs a function');
    const name = String(event);
    let entries = mapGet(listeners, name);
    if (entries === undefined) {
      entries = new Set();
      mapSet(listeners, name, entries);
    }
    // One entry per call, so the same function listening twice is called twice and unlistened once.
    const entry = { callback };
    setAdd(entries, entry);
    return () => {
      setDelete(entries, entry);
    };
  }

  // Called by the native side with both values as function arguments.
  function emit(event, payloadJson) {
    const entries = mapGet(listeners, String(event));
    if (entries === undefined) return;
    let payload;
    try {
      payload = parse(payloadJson);
    } catch (failure) {
      consoleError(`[bridge] event ${String(event)} carried no JSON`, failure);
      return;
    }
    for (const entry of arrayFrom(entries)) {
      try {
        entry.callback(payload);
      } catch (failure) {
        consoleError(`[bridge] a listener of ${String(event)} failed`, failure);
      }
    }
  }

  const ipc = Object.freeze({ invoke, listen, emit });
  Object.defineProperty(window, '__TAMBEROL_IPC__', { value: ipc, writable: false, enumerable: false, configurable: false });

  // Drag region: a primary press moves the window when, walking up from the pressed element, a marked
  // element comes before any clickable one; "" counts only on the element itself, "deep" for its whole
  // subtree, "false" never. A double press maximises or restores.
  const clickableTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
  const clickableRoles = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);
  const setHas = Function.prototype.call.bind(Set.prototype.has);

  function clickable(element) {
    if (setHas(clickableTags, String(tagName(element)).toUpperCase())) return true;
    const editable = getAttribute(element, 'contenteditable');
    if (editable !== null && editable.toLowerCase() !== 'false') return true;
    if (hasAttribute(element, 'tabindex') && Number.parseInt(getAttribute(element, 'tabindex'), 10) !== -1) return true;
    const role = getAttribute(element, 'role');
    return role !== null && setHas(clickableRoles, role.trim().toLowerCase());
  }

  function startsDrag(pressed) {
    for (let element = pressed; element instanceof ElementType; element = parentElement(element)) {
      const mark = getAttribute(element, 'data-drag-region');
      if (mark !== null) {
        if (mark === 'false') return false;
        return mark === 'deep' || element === pressed;
      }
      if (clickable(element)) return false;
    }
    return false;
  }

  const ignore = () => {};
  window.addEventListener(
    'mousedown',
    (event) => {
      if (event.button !== 0 || !startsDrag(event.target)) return;
      event.preventDefault();
      if (event.detail === 1) then(invoke('window:start_dragging', {}), ignore, ignore);
      else if (event.detail === 2) then(invoke('window:internal_toggle_maximize', {}), ignore, ignore);
    },
    true,
  );

  Object.freeze(Object.prototype);
})();
