// WebView2's side of the call bridge, in the top-level document only. It carries each request event
// of the page's bridge client to the program through the engine's message channel and turns the
// program's replies into response events. The program learns the sending document's address from
// the engine, not from this script; the address sent here is only for the message's shape.
(function () {
  'use strict';
  var webview = window.chrome && window.chrome.webview;
  if (!webview) {
    return;
  }
  var post = webview.postMessage.bind(webview);
  var stringify = JSON.stringify;
  var CustomEventCtor = window.CustomEvent;
  var dispatch = window.dispatchEvent.bind(window);
  window.addEventListener('quorvane-bridge-request', function (event) {
    if (typeof event.detail !== 'string') {
      return;
    }
    post(stringify({ url: String(window.location.href), request: event.detail }));
  });
  webview.addEventListener('message', function (event) {
    if (typeof event.data === 'string') {
      dispatch(new CustomEventCtor('quorvane-bridge-response', { detail: event.data }));
    }
  });
})();
