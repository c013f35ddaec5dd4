// The page side of the call bridge. The program puts this into every top-level document before the
// page's own scripts. A call carries the command name, JSON arguments, this run's invoke key and two
// callback ids (one for the result, one for the error) and returns a promise that settles when the
// program answers. The program may also never answer; the promise then stays pending.
//
// Requests leave as a "quorvane-bridge-request" event on the window whose detail is the call as JSON
// text; the platform's relay carries it to the program and brings the answer back as a
// "quorvane-bridge-response" event ({"id": callback id, "payload": JSON value}). Plain text crosses
// script worlds unchanged, which objects do not.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__QUORVANE_BRIDGE__')) {
    return;
  }
  var KEY = '__QUORVANE_INVOKE_KEY__';
  var REQUEST = 'quorvane-bridge-request';
  var RESPONSE = 'quorvane-bridge-response';

  // Keep our own references: page script that later replaces these globals must not be able to
  // redirect or break the bridge.
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var CustomEventCtor = window.CustomEvent;
  var dispatch = window.dispatchEvent.bind(window);
  var randomValues = window.crypto.getRandomValues.bind(window.crypto);
  var PromiseCtor = window.Promise;
  var pending = new Map();

  function newCallbackId() {
    var words = new Uint32Array(1);
    do {
      randomValues(words);
    } while (words[0] === 0 || pending.has(words[0]));
    return words[0];
  }

  window.addEventListener(RESPONSE, function (event) {
    var message;
    try {
      message = parse(event.detail);
    } catch (e) {
      return;
    }
    if (!message || typeof message.id !== 'number') {
      return;
    }
    var entry = pending.get(message.id);
    if (!entry) {
      return;
    }
    pending.delete(entry.callback);
    pending.delete(entry.error);
    if (message.id === entry.callback) {
      entry.resolve(message.payload);
    } else {
      entry.reject(message.payload);
    }
  });

  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      var entry = { resolve: resolve, reject: reject, callback: 0, error: 0 };
      entry.callback = newCallbackId();
      pending.set(entry.callback, entry);
      entry.error = newCallbackId();
      pending.set(entry.error, entry);
      var text;
      try {
        text = stringify({
          cmd: String(command),
          args: args === undefined ? {} : args,
          key: KEY,
          callback: entry.callback,
          error: entry.error,
        });
      } catch (e) {
        // Arguments that are not JSON (cycles, BigInt) never reach the program.
        pending.delete(entry.callback);
        pending.delete(entry.error);
        reject(String(e && e.message ? e.message : e));
        return;
      }
      dispatch(new CustomEventCtor(REQUEST, { detail: text }));
    });
  }

  Object.defineProperty(window, '__QUORVANE_BRIDGE__', {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
