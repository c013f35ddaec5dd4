// Runs in the program's own script world, in the top-level document only, where the bridge's
// message handler is reachable; the page's world and its frames cannot reach that handler. It
// carries each request event of the page's bridge client to the program together with the address
// of the document that sent it, and turns the program's reply into a response event. A null reply
// means the program does not answer the call at all.
(function () {
  'use strict';
  var handler = window.webkit.messageHandlers.quorvaneBridge;
  var CustomEventCtor = window.CustomEvent;
  window.addEventListener('quorvane-bridge-request', function (event) {
    if (typeof event.detail !== 'string') {
      return;
    }
    var sent = handler.postMessage(JSON.stringify({ url: window.location.href, request: event.detail }));
    Promise.resolve(sent).then(
      function (reply) {
        if (typeof reply === 'string') {
          window.dispatchEvent(new CustomEventCtor('quorvane-bridge-response', { detail: reply }));
        }
      },
      function () {}
    );
  });
})();
