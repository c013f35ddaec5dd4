// Links meant for a new tab or window (target "_blank", or Ctrl/Shift held) to web, mail or
// telephone URLs are not followed by the browser: the click is cancelled and the opener's open-URL
// command is asked instead. The program grants that command to no page, so such a click opens
// nothing; everything else takes its ordinary course through the navigation policy.
(function () {
  'use strict';
  var Anchor = window.HTMLAnchorElement;
  var URLCtor = window.URL;
  var PROTOCOLS = ['http:', 'https:', 'mailto:', 'tel:'];

  function nearestAnchor(event) {
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      if (path[i] instanceof Anchor) {
        return path[i];
      }
    }
    return null;
  }

  function targetOf(anchor) {
    if (anchor.hasAttribute('target')) {
      return anchor.getAttribute('target');
    }
    var base = document.querySelector('base[target]');
    return base ? base.getAttribute('target') : '';
  }

  // Bubbling phase on the window: the page's own handlers have had their say.
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
      return;
    }
    var anchor = nearestAnchor(event);
    if (!anchor || !anchor.hasAttribute('href')) {
      return;
    }
    if (!(targetOf(anchor) === '_blank' || event.ctrlKey || event.shiftKey)) {
      return;
    }
    var url;
    try {
      url = new URLCtor(anchor.href, document.baseURI);
    } catch (e) {
      return;
    }
    if (PROTOCOLS.indexOf(url.protocol) < 0) {
      return;
    }
    event.preventDefault();
    var bridge = window.__QUORVANE_BRIDGE__;
    if (bridge) {
      // Not awaited: the answer changes nothing here.
      bridge.invoke('plugin:opener|open_url', { url: url.href });
    }
  });
})();
