// The link interceptor's click rules in a real Chromium: which clicks it cancels and hands to the
// bridge's open-URL command, and which it leaves to the browser and the navigation policy.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startBrowser } from './harness.mjs';

const ACL = 'Command plugin:opener|open_url not allowed by ACL';

// Each fixture is the body of a page; the clicked element has id "go".
const PAGE = `<!doctype html><html><body>
<div id="fixture"></div>
<script>
  // Runs after the interceptor (registered later, same phase) and keeps the page where it is.
  window.seen = [];
  window.addEventListener('click', (e) => { window.seen.push(e.defaultPrevented); e.preventDefault(); });
  window.rejections = [];
  window.addEventListener('unhandledrejection', (e) => { window.rejections.push(String(e.reason)); e.preventDefault(); });
</script></body></html>`;

let browser;
before(async () => {
  browser = await startBrowser({ '/page': PAGE });
});
after(async () => {
  await browser?.close();
});

async function load(fixture) {
  await browser.page.goto(browser.site + 'page');
  await browser.page.evaluate((html) => {
    document.getElementById('fixture').innerHTML = html;
  }, fixture);
  browser.dispatcher.received.length = 0;
}

// Dispatches a synthetic click on #go (or inside an open shadow root when shadow is set) and
// reports whether the interceptor cancelled it.
async function syntheticClick(init) {
  return browser.page.evaluate((init) => {
    window.seen.length = 0;
    const host = document.getElementById('shadow-host');
    const target = host ? host.shadowRoot.getElementById('go') : document.getElementById('go');
    target.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, ...init }));
    return window.seen[0];
  }, init);
}

const opens = (url) => ({ intercepted: true, url });
const passes = { intercepted: false };

const CASES = [
  ['target _blank https link', '<a id="go" href="https://elsewhere.example/a?b=1#c" target="_blank">x</a>', {}, opens('https://elsewhere.example/a?b=1#c')],
  ['no target, no modifier', '<a id="go" href="https://elsewhere.example/">x</a>', {}, passes],
  ['no target, Ctrl held', '<a id="go" href="https://elsewhere.example/">x</a>', { ctrlKey: true }, opens('https://elsewhere.example/')],
  ['no target, Shift held', '<a id="go" href="mailto:someone@example.com">x</a>', { shiftKey: true }, opens('mailto:someone@example.com')],
  ['site page with Ctrl (origin not looked at)', '<a id="go" href="/manager?x=1">x</a>', { ctrlKey: true }, 'site-manager'],
  ['_blank with Meta', '<a id="go" href="https://elsewhere.example/" target="_blank">x</a>', { metaKey: true }, passes],
  ['_blank with Alt', '<a id="go" href="https://elsewhere.example/" target="_blank">x</a>', { altKey: true }, passes],
  ['_blank, middle button', '<a id="go" href="https://elsewhere.example/" target="_blank">x</a>', { button: 1 }, passes],
  ['_blank, secondary button', '<a id="go" href="https://elsewhere.example/" target="_blank">x</a>', { button: 2 }, passes],
  ['_blank tel link', '<a id="go" href="tel:+441234567" target="_blank">x</a>', {}, opens('tel:+441234567')],
  ['_blank http link', '<a id="go" href="http://elsewhere.example/" target="_blank">x</a>', {}, opens('http://elsewhere.example/')],
  ['_blank ftp link', '<a id="go" href="ftp://files.example/x" target="_blank">x</a>', {}, passes],
  ['_blank file link', '<a id="go" href="file:///etc/hosts" target="_blank">x</a>', {}, passes],
  ['_blank deep-link scheme', '<a id="go" href="quorvane-desktop://callback?code=1" target="_blank">x</a>', {}, passes],
  ['_blank without href', '<a id="go" target="_blank">x</a>', { ctrlKey: true }, passes],
  ['_blank, unparsable href', '<a id="go" href="http://[oops" target="_blank">x</a>', {}, passes],
  ['target other than _blank', '<a id="go" href="https://elsewhere.example/" target="side">x</a>', {}, passes],
  ['click on an element inside the anchor', '<a href="https://elsewhere.example/in" target="_blank"><span><b id="go">x</b></span></a>', {}, opens('https://elsewhere.example/in')],
  ['page handler already prevented the default', '<a id="go" href="https://elsewhere.example/" target="_blank" onclick="event.preventDefault()">x</a>', {}, { intercepted: false, prevented: true }],
  ['target from the base element', '<base target="_blank"><a id="go" href="https://elsewhere.example/b">x</a>', {}, opens('https://elsewhere.example/b')],
  ['anchor target wins over the base element', '<base target="_blank"><a id="go" href="https://elsewhere.example/" target="_self">x</a>', {}, passes],
];

for (const [name, fixture, init, expected] of CASES) {
  test(`interceptor: ${name}`, async () => {
    await load(fixture);
    const prevented = await syntheticClick(init);
    const calls = browser.dispatcher.received;
    const want = expected === 'site-manager' ? opens(browser.site + 'manager?x=1') : expected;
    if (want.intercepted) {
      assert.equal(prevented, true, 'the click was cancelled');
      await waitFor(() => calls.length === 1);
      assert.equal(calls[0].cmd, 'plugin:opener|open_url');
      assert.deepEqual(calls[0].args, { url: want.url });
    } else {
      assert.equal(prevented, want.prevented ?? false, 'the click went on untouched');
      await new Promise((r) => setTimeout(r, 100));
      assert.equal(calls.length, 0, 'no bridge call');
    }
  });
}

test('interceptor: anchor inside an open shadow root', async () => {
  await load('<div id="shadow-host"></div>');
  await browser.page.evaluate(() => {
    const root = document.getElementById('shadow-host').attachShadow({ mode: 'open' });
    root.innerHTML = '<a href="https://elsewhere.example/shadow" target="_blank"><i id="go">x</i></a>';
  });
  assert.equal(await syntheticClick({}), true);
  await waitFor(() => browser.dispatcher.received.length === 1);
  assert.deepEqual(browser.dispatcher.received[0].args, { url: 'https://elsewhere.example/shadow' });
});

test('interceptor: a real click on a _blank link opens nothing and the page sees the refusal', async () => {
  await load('<a id="go" href="https://elsewhere.example/" target="_blank">a link</a>');
  const popups = [];
  browser.context.on('page', (p) => popups.push(p));
  await browser.page.click('#go');
  await browser.page.click('#go', { modifiers: ['Control'] });
  await waitFor(() => browser.dispatcher.received.length === 2);
  await browser.page.waitForFunction(() => window.rejections.length === 2);
  assert.deepEqual(await browser.page.evaluate(() => window.rejections), [ACL, ACL]);
  assert.equal(popups.length, 0, 'no new window or tab');
  assert.equal(browser.page.url(), browser.site + 'page');
});

async function waitFor(condition, ms = 5000) {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 20));
  }
}
