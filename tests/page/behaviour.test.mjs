// The page behaviour script in real documents: shortcuts, zoom, link clicks, script-made links,
// object and data addresses, new-window requests, the drag strip and the input-method guard.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { UA, bridgeLog, launch, openWindow, startServer, windowConfig } from './support.mjs';

let browser;
let server;
let mainWindow;

before(async () => {
  [browser, server] = await Promise.all([launch(), startServer()]);
  mainWindow = await openWindow(browser);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const visit = (options, url) => mainWindow.visit(options, url);
const win = (url) => visit({}, url);

// Dispatches a key release at the body; answers whether the script cancelled it.
const keyup = (p, key, mods = {}) =>
  p.evaluate(
    ({ key, mods }) =>
      !document.body.dispatchEvent(
        new KeyboardEvent('keyup', {
          key,
          bubbles: true,
          cancelable: true,
          ctrlKey: !!mods.ctrl,
          metaKey: !!mods.meta,
          shiftKey: !!mods.shift,
        }),
      ),
    { key, mods },
  );
const storedZoom = (p) => p.evaluate(() => localStorage.getItem('htmlZoom'));

describe('shortcut keys', () => {
  // [user agent, modifiers held, zoom stored after "="] from a fresh 100%.
  const table = [
    ['windows', { ctrl: true }, '110%'],
    ['windows', { meta: true }, null],
    ['windows', {}, null],
    ['linux', { ctrl: true }, '110%'],
    ['mac', { meta: true }, '110%'],
    ['mac', { ctrl: true }, null],
    ['iphone', { meta: true }, '110%'],
    ['macAndLinux', { ctrl: true }, '110%'],
    ['macAndLinux', { ctrl: true, meta: true }, '120%'],
    ['none', { ctrl: true }, null],
    ['none', { meta: true }, null],
  ];
  for (const [ua, mods, expected] of table) {
    test(`${ua} user agent, ${JSON.stringify(mods)}: zoom ${expected}`, async () => {
      const p = await visit({ userAgent: UA[ua] }, `${server.origin}/k`);
      await p.evaluate(() => localStorage.clear());
      const prevented = await keyup(p, '=', mods);
      assert.equal(await storedZoom(p), expected);
      assert.equal(prevented, expected !== null);
    });
  }

  test('the nine keys with Ctrl under a Windows user agent', async () => {
    const p = await win(`${server.origin}/k`);
    await p.evaluate(() => localStorage.clear());
    const ctrl = { ctrl: true };
    const zoomAfter = async (key) => {
      assert.equal(await keyup(p, key, ctrl), true, key);
      return [await storedZoom(p), await p.evaluate(() => document.documentElement.style.zoom)];
    };
    assert.deepEqual(await zoomAfter('-'), ['90%', '90%']);
    assert.deepEqual(await zoomAfter('='), ['100%', '100%']);
    assert.deepEqual(await zoomAfter('+'), ['110%', '110%']);
    assert.deepEqual(await zoomAfter('0'), ['100%', '100%']);

    await keyup(p, 'ArrowDown', ctrl);
    const bottom = await p.evaluate(() => [scrollY, document.documentElement.scrollHeight - innerHeight]);
    assert.ok(bottom[0] > 0 && bottom[0] === bottom[1], `scrolled to ${bottom}`);
    await keyup(p, 'ArrowUp', ctrl);
    assert.equal(await p.evaluate(() => scrollY), 0);

    await p.evaluate(() => history.pushState(null, '', '?second'));
    await keyup(p, '[', ctrl);
    await p.waitForFunction(() => location.search === '');
    await keyup(p, ']', ctrl);
    await p.waitForFunction(() => location.search === '?second');

    // Key names match exactly: Shift makes "R", which has no action.
    assert.equal(await keyup(p, 'R', { ctrl: true, shift: true }), false);
    assert.equal(await keyup(p, 'x', ctrl), false);
    await p.evaluate(() => (window.marker = 1));
    await Promise.all([p.waitForEvent('load'), keyup(p, 'r', ctrl)]);
    assert.equal(await p.evaluate(() => performance.getEntriesByType('navigation')[0].type), 'reload');
  });

  test('real key presses reach the listener on key release', async () => {
    const p = await win(`${server.origin}/k`);
    await p.evaluate(() => localStorage.clear());
    await p.keyboard.press('Control+=');
    await p.keyboard.press('Control+=');
    assert.equal(await storedZoom(p), '120%');
    await p.keyboard.press('Control+Shift+KeyR');
    assert.equal(await storedZoom(p), '120%');

    const mac = await visit({ userAgent: UA.mac }, `${server.origin}/k`);
    await mac.evaluate(() => localStorage.clear());
    await mac.keyboard.press('Meta+-');
    await mac.keyboard.press('Control+-');
    assert.equal(await storedZoom(mac), '90%');
  });

  // [context name, options, shortcuts on]
  const switches = [
    ['disabled', { config: windowConfig({ disabled_web_shortcuts: true }) }, false],
    ['no-config', { config: null }, true],
    ['disabled-as-text', { config: windowConfig({ disabled_web_shortcuts: 'true' }) }, true],
  ];
  for (const [name, options, on] of switches) {
    test(`disabled_web_shortcuts: ${name} keeps shortcuts ${on ? 'on' : 'off'}`, async () => {
      const p = await visit(options, `${server.origin}/k`);
      await p.evaluate(() => localStorage.clear());
      assert.equal(await keyup(p, '=', { ctrl: true }), on);
      assert.equal(await storedZoom(p), on ? '110%' : null);
    });
  }

  test('the setting is read once, when the content has loaded', async () => {
    const p = await win(`${server.origin}/k`);
    await p.evaluate(() => {
      localStorage.clear();
      window.quenConfig.disabled_web_shortcuts = true;
    });
    assert.equal(await keyup(p, '=', { ctrl: true }), true);
  });
});

describe('zoom', () => {
  // [stored before, key, stored after]; null: nothing stored.
  const table = [
    [null, '=', '110%'],
    ['', '=', '110%'],
    ['200%', '=', '200%'],
    ['30%', '-', '30%'],
    ['25%', '-', '30%'],
    ['10%', '=', '20%'],
    ['300%', '-', '290%'],
    ['105%', '=', '115%'],
    ['105%', '-', '95%'],
    ['abc', '=', 'NaN%'],
    ['abc', '-', 'NaN%'],
    ['abc', '0', '100%'],
    ['150%', '0', '100%'],
  ];
  test('steps, bounds and unreadable stored values', async () => {
    const p = await win(`${server.origin}/z`);
    for (const [stored, key, expected] of table) {
      const [after, zoomBefore, zoomAfter] = await p.evaluate(
        ({ stored, key }) => {
          const html = document.documentElement;
          html.style.zoom = '140%';
          if (stored === null) localStorage.removeItem('htmlZoom');
          else localStorage.setItem('htmlZoom', stored);
          document.body.dispatchEvent(new KeyboardEvent('keyup', { key, ctrlKey: true, bubbles: true }));
          return [localStorage.getItem('htmlZoom'), '140%', html.style.zoom];
        },
        { stored, key },
      );
      const row = `${stored} ${key}`;
      assert.equal(after, expected, row);
      // An unreadable value leaves the page's zoom as it was.
      assert.equal(zoomAfter, expected === 'NaN%' ? zoomBefore : expected, row);
    }
  });

  test('the stored zoom is applied when the content has loaded, not before', async () => {
    const p = await win(`${server.origin}/z`);
    await p.evaluate(() => localStorage.setItem('htmlZoom', '150%'));
    await p.reload();
    assert.deepEqual(
      await p.evaluate(() => [window.__early.zoom, document.documentElement.style.zoom]),
      ['', '150%'],
    );
    // Each site keeps its own entry.
    await win(`${server.otherOrigin}/z`);
    assert.equal(await p.evaluate(() => document.documentElement.style.zoom), '');
    await win(`${server.origin}/z`);
    await p.evaluate(() => localStorage.clear());
  });

  test('a storage that refuses reads is logged and the set-up goes on', async () => {
    const p = mainWindow.page;
    const logged = [];
    const onConsole = (m) => logged.push(m.text());
    p.on('console', onConsole);
    await visit(
      { before: ['Storage.prototype.getItem = () => { throw new Error("storage denied"); };'] },
      `${server.origin}/z`,
    );
    p.off('console', onConsole);
    assert.ok(logged.some((t) => t.includes('storage denied')), logged.join('\n'));
    // The input-method guard comes after the zoom step.
    const seen = await p.evaluate(() => {
      const keys = [];
      document.addEventListener('keydown', (e) => keys.push(e.keyCode));
      document.body.dispatchEvent(new KeyboardEvent('keydown', { keyCode: 229, bubbles: true }));
      return keys;
    });
    assert.deepEqual(seen, []);
  });
});

describe('addresses and file names', () => {
  const extensions = [
    '3gp', '7z', 'ai', 'apk', 'avi', 'bmp', 'csv', 'dmg', 'doc', 'docx', 'fla', 'flv', 'gif', 'gz',
    'gzip', 'ico', 'iso', 'indd', 'jar', 'jpeg', 'jpg', 'm3u8', 'mov', 'mp3', 'mp4', 'mpa', 'mpg',
    'mpeg', 'msi', 'odt', 'ogg', 'ogv', 'pdf', 'png', 'ppt', 'pptx', 'psd', 'rar', 'raw', 'rss',
    'svg', 'swf', 'tar', 'tif', 'tiff', 'ts', 'txt', 'wav', 'webm', 'webp', 'wma', 'wmv', 'xls',
    'xlsx', 'xml', 'zip', 'json', 'yaml', '7zip', 'mkv',
  ];
  // [address, is a download address]
  const table = [
    ...extensions.map((ext) => [`https://a.test/dir/file.${ext}`, true]),
    ['https://a.test/report.PDF', true],
    ['https://a.test/report.pdf?dl=1', false],
    ['https://a.test/page#shot.png', true],
    ['https://a.test/archive.tar.gz', true],
    ['https://a.test/reportpdf', false],
    ['https://a.test/report.pdfx', false],
    ['https://a.test/setup.exe', false],
    ['https://a.test/index.html', false],
    ['https://a.test/video.mp', false],
    ['https://a.test/dir.zip/', false],
  ];
  test('download addresses', async () => {
    const p = await win(`${server.origin}/a`);
    const got = await p.evaluate((t) => t.map(([url]) => isDownloadLink(url)), table);
    assert.deepEqual(
      got.map((v, i) => [table[i][0], v]),
      table,
    );
  });

  // [address, file name]
  const names = [
    ['https://a.test/dir/my%20file.pdf', 'my%20file.pdf'],
    ['https://a.test/dir/', ''],
    ['https://a.test/a.pdf?x=1/2#y/z', 'a.pdf'],
    ['data:application/octet-stream;base64,AAEC/w==', 'w=='],
    ['blob:https://a.test/0c6e-11', '0c6e-11'],
  ];
  test('file names of addresses', async () => {
    const p = await win(`${server.origin}/a`);
    const got = await p.evaluate((t) => t.map(([url]) => getFilenameFromUrl(url)), names);
    assert.deepEqual(
      got.map((v, i) => [names[i][0], v]),
      names,
    );
  });

  test('top-level definitions exist and the set-up needs the bridge', async () => {
    const p = mainWindow.page;
    const errors = [];
    const onError = (e) => errors.push(e.name);
    p.on('pageerror', onError);
    await visit({ bridge: false }, `${server.origin}/a`);
    p.off('pageerror', onError);
    const state = await p.evaluate(() => ({
      shortcuts: Object.keys(shortcuts),
      functions: [
        'setZoom', 'zoomCommon', 'zoomIn', 'zoomOut', 'handleShortcut', 'isDownloadLink',
        'externalDownLoadLink', 'externalTargetLink', 'setDefaultZoom', 'getFilenameFromUrl',
      ].filter((n) => typeof window[n] !== 'function'),
      strip: !!document.getElementById('quen-top-dom'),
      caches: window.blobToUrlCaches,
      toast: typeof window.quenToast,
    }));
    assert.deepEqual(state, {
      shortcuts: ['0', '[', ']', '-', '=', '+', 'r', 'ArrowUp', 'ArrowDown'],
      functions: [],
      strip: false,
      caches: 'page value',
      toast: 'function',
    });
    assert.deepEqual(errors, ['TypeError']);
  });
});

// Inserts parser-made markup, clicks the element marked data-click (or the first anchor) and
// reports what the script did. A window listener records whether the click was cancelled and then
// cancels it, so the page stays put.
const click = (p, html, mods = {}) =>
  p.evaluate(
    ({ html, mods }) => {
      window.__log.invoke.length = 0;
      window.__log.open.length = 0;
      const box =
        document.getElementById('box') || document.body.appendChild(document.createElement('div'));
      box.id = 'box';
      box.innerHTML = html;
      const el = box.querySelector('[data-click]') || box.querySelector('a');
      let prevented = null;
      const hold = (e) => {
        prevented = e.defaultPrevented;
        e.preventDefault();
      };
      const errors = [];
      const onError = (e) => errors.push(e.message);
      window.addEventListener('click', hold);
      window.addEventListener('error', onError);
      const event = new MouseEvent('click', {
        bubbles: true,
        cancelable: true,
        ctrlKey: !!mods.ctrl,
        metaKey: !!mods.meta,
      });
      el.dispatchEvent(event);
      // A page listener that stops the click keeps it from the window.
      if (prevented === null) prevented = event.defaultPrevented;
      window.removeEventListener('click', hold);
      window.removeEventListener('error', onError);
      return {
        prevented,
        target: box.querySelector('a').getAttribute('target'),
        invoke: window.__log.invoke.slice(),
        open: window.__log.open.slice(),
        errors: errors.length,
      };
    },
    { html, mods },
  );

const download = (url, filename) => ({
  invoke: [{ command: 'download_file', args: { params: { url, filename } } }],
});
const opens = (url) => ({ open: [url] });
function expectClick(got, want, row) {
  const full = { prevented: false, target: '_self', invoke: [], open: [], errors: 0, ...want };
  if (want.invoke || want.open) full.prevented = true;
  assert.deepEqual(got, full, row);
}

describe('document link clicks', () => {
  test('page with a port: downloads, outside opens and targets', async () => {
    const { origin, otherOrigin } = server;
    const elsewhere = `http://127.0.0.1:${server.port + 1}`;
    // [row, markup, modifiers, expected]
    const table = [
      ['listed extension', '<a href="/files/report.pdf">r</a>', {}, download(`${origin}/files/report.pdf`, 'report.pdf')],
      ['percent escapes stay', '<a href="/d/a%20b.PDF">r</a>', {}, download(`${origin}/d/a%20b.PDF`, 'a%20b.PDF')],
      ['empty download attribute alone', '<a href="/page2" download>r</a>', {}, {}],
      ['empty download attribute, Ctrl', '<a href="/page2" download>r</a>', { ctrl: true }, download(`${origin}/page2`, 'page2')],
      ['Meta', '<a href="/dir/page2">r</a>', { meta: true }, download(`${origin}/dir/page2`, 'page2')],
      ['download value names the file', '<a href="/get?id=7" download="given.bin">r</a>', {}, download(`${origin}/get?id=7`, 'given.bin')],
      ['page listener stops the click', '<a href="/s.pdf" onclick="event.stopPropagation()">r</a>', {}, download(`${origin}/s.pdf`, 's.pdf')],
      ['click inside the anchor', '<a href="/r.zip"><b data-click>r</b></a>', {}, download(`${origin}/r.zip`, 'r.zip')],
      ['plain link', '<a href="/next">r</a>', {}, {}],
      ['same site, _blank', '<a href="/next" target="_blank">r</a>', {}, {}],
      ['other site, _blank', `<a href="${otherOrigin}/x" target="_blank">r</a>`, {}, opens(`${otherOrigin}/x`)],
      ['other site, _new', `<a href="${otherOrigin}/x" target="_new">r</a>`, {}, opens(`${otherOrigin}/x`)],
      ['other port, _blank', `<a href="${elsewhere}/x" target="_blank">r</a>`, {}, opens(`${elsewhere}/x`)],
      ['other site, _top', `<a href="${otherOrigin}/x" target="_top">r</a>`, {}, {}],
      ['other site, no target', `<a href="${otherOrigin}/x">r</a>`, {}, {}],
      ['other site, listed extension', `<a href="${otherOrigin}/r.pdf">r</a>`, {}, download(`${otherOrigin}/r.pdf`, 'r.pdf')],
      ['other site, listed extension, _blank', `<a href="${otherOrigin}/r.pdf" target="_blank">r</a>`, {}, opens(`${otherOrigin}/r.pdf`)],
      ['blob address, Ctrl', `<a href="blob:${origin}/1234">r</a>`, { ctrl: true }, {}],
      ['blob address, listed extension', `<a href="blob:${origin}/x.pdf">r</a>`, {}, {}],
      ['data address, Ctrl', '<a href="data:text/plain;base64,SGk=">r</a>', { ctrl: true }, {}],
      ['data address, _blank', '<a href="data:text/plain;base64,SGk=" target="_blank">r</a>', {}, opens('data:text/plain;base64,SGk=')],
      ['anchor without address', '<a data-click>r</a>', { ctrl: true }, { target: null }],
      ['unparseable address', '<a href="http://[bad/r.pdf">r</a>', {}, { errors: 1 }],
    ];
    const p = await win(`${origin}/links`);
    for (const [row, html, mods, want] of table) expectClick(await click(p, html, mods), want, row);
  });

  test('the download-exempt site turns no link into a download', async () => {
    const p = await win('https://drive.google.com/file/d/1');
    const table = [
      ['listed extension', '<a href="/r.pdf">r</a>', {}, {}],
      ['Ctrl', '<a href="/x">r</a>', { ctrl: true }, {}],
      ['download value', '<a href="/x" download="x.bin">r</a>', {}, {}],
      ['other site, _blank', '<a href="https://other.test/x" target="_blank">r</a>', {}, opens('https://other.test/x')],
    ];
    for (const [row, html, mods, want] of table) expectClick(await click(p, html, mods), want, row);
  });

  test('the outside-open site sends every link to another site to the browser', async () => {
    const p = await win('https://news.ycombinator.com/news');
    const table = [
      ['other site, no target', '<a href="https://other.test/x">r</a>', {}, opens('https://other.test/x')],
      ['other site, listed extension', '<a href="https://other.test/r.pdf">r</a>', {}, opens('https://other.test/r.pdf')],
      ['own site', '<a href="/item?id=1">r</a>', {}, {}],
      ['own site, listed extension', '<a href="/r.pdf">r</a>', {}, download('https://news.ycombinator.com/r.pdf', 'r.pdf')],
      ['blob address has no host', '<a href="blob:https://news.ycombinator.com/u">r</a>', {}, opens('blob:https://news.ycombinator.com/u')],
    ];
    for (const [row, html, mods, want] of table) expectClick(await click(p, html, mods), want, row);
  });

  test('real clicks: modifiers, and _blank links open in the window itself', async () => {
    const p = await win(`${server.origin}/links`);
    const ctx = p.context();
    await p.evaluate(() => {
      document.body.insertAdjacentHTML(
        'afterbegin',
        '<a id="dl" href="/page2">dl</a> <a id="blank" href="/next" target="_blank">blank</a>',
      );
      document.getElementById('dl').addEventListener('click', (e) => e.preventDefault());
    });
    await p.click('#dl', { modifiers: ['Control'] });
    await p.click('#dl', { modifiers: ['Meta'] });
    await p.click('#dl');
    const { invoke } = await bridgeLog(p);
    assert.deepEqual(
      invoke.map((c) => c.args.params.url),
      [`${server.origin}/page2`, `${server.origin}/page2`],
    );
    let popups = 0;
    const onPopup = () => (popups += 1);
    ctx.on('page', onPopup);
    await Promise.all([p.waitForURL(`${server.origin}/next`), p.click('#blank')]);
    ctx.off('page', onPopup);
    assert.equal(popups, 0);
  });
});

// Makes an anchor with the page's document.createElement, sets it up and clicks it.
const scriptClick = (p, setup) =>
  p.evaluate(async ({ href, download, attach, blob, tag = 'a' }) => {
    window.__log.invoke.length = 0;
    window.__log.open.length = 0;
    const a = document.createElement(tag);
    if (blob) href = URL.createObjectURL(new Blob([new Uint8Array(blob)]));
    if (href === 'early') href = window.__early.blobUrl;
    if (href !== undefined) a.href = href;
    if (download !== undefined) a.download = download;
    if (attach) document.body.appendChild(a);
    let prevented = null;
    a.addEventListener('click', (e) => {
      prevented = e.defaultPrevented;
      e.preventDefault();
    });
    const errors = [];
    const onError = (e) => errors.push(e.message);
    window.addEventListener('error', onError);
    a.click();
    window.removeEventListener('error', onError);
    const during = window.__log.invoke.length;
    // An object read answers later; wait for its call.
    for (let i = 0; blob && window.__log.invoke.length === 0 && i < 400; i += 1) {
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    a.remove();
    const { invoke, open } = window.__log;
    return { href: a.href, prevented, during, invoke, open, errors: errors.length };
  }, setup);

const binary = (filename, bytes) => [
  { command: 'download_file_by_binary', args: { params: { filename, binary: bytes } } },
];

describe('script-made anchors', () => {
  test('on a page whose address names a port', async () => {
    const { origin } = server;
    const p = await win(`${origin}/s`);
    const check = async (row, setup, want) => {
      const got = await scriptClick(p, setup);
      const { href } = got;
      delete got.href;
      const full = { prevented: false, during: 0, invoke: [], open: [], errors: 0, ...want };
      if (typeof full.open === 'function') full.open = full.open(href);
      if (typeof full.invoke === 'function') full.invoke = full.invoke(href);
      assert.deepEqual(got, full, row);
    };
    // A host name never equals a host with port, so same-site addresses go out too.
    await check('same site', { href: '/same' }, { prevented: true, open: [`${origin}/same`] });
    await check(
      'in the document, listed extension',
      { href: '/r.pdf', attach: true },
      { prevented: true, during: 1, invoke: download(`${origin}/r.pdf`, 'r.pdf').invoke, open: [`${origin}/r.pdf`] },
    );
    await check(
      'data address',
      { href: 'data:application/octet-stream;base64,AAEC/w==', download: 'd.bin' },
      { during: 1, invoke: binary('d.bin', [0, 1, 2, 255]) },
    );
    await check(
      'data address: up to a second comma, name from the address',
      { href: 'data:text/plain;base64,SGk=,rest' },
      { during: 1, invoke: binary('plain;base64,SGk=,rest', [72, 105]) },
    );
    await check('data address that is not base64', { href: 'data:text/plain;base64,@@@' }, { errors: 1 });
    await check(
      'recorded object address',
      { blob: [0, 1, 2, 255, 128] },
      { invoke: (href) => binary(href.slice(href.lastIndexOf('/') + 1), [0, 1, 2, 255, 128]) },
    );
    await check('recorded object address, download value', { blob: [7], download: 'x.bin' }, { invoke: binary('x.bin', [7]) });
    await check('object address made before the set-up', { href: 'early' }, { prevented: true, open: (href) => [href] });
    await check('neither address nor download value', {}, { errors: 1 });
    await check('upper-case tag name gets no listener', { tag: 'A', href: 'https://other.test/x' }, {});
  });

  test('on a page without a port', async () => {
    const p = await win('https://app.test/s');
    // [row, address, opened in the browser]
    const table = [
      ['same site', '/same', false],
      ['same site, listed extension', '/r.pdf', true],
      ['other site', 'https://other.test/x', true],
    ];
    for (const [row, href, out] of table) {
      const got = await scriptClick(p, { href });
      assert.deepEqual([got.prevented, got.open], out ? [true, [got.href]] : [false, []], row);
    }
  });

  test('the object address map', async () => {
    const p = await win(`${server.origin}/m`);
    const got = await p.evaluate(() => {
      const blob = new Blob(['hi']);
      const url = URL.createObjectURL(blob);
      URL.revokeObjectURL(url);
      return {
        isMap: window.blobToUrlCaches instanceof Map,
        recorded: window.blobToUrlCaches.get(url) === blob,
        address: url.startsWith(`blob:${location.origin}/`),
        early: window.blobToUrlCaches.has(window.__early.blobUrl),
        size: window.blobToUrlCaches.size,
        div: document.createElement('div') instanceof HTMLDivElement,
      };
    });
    assert.deepEqual(got, { isMap: true, recorded: true, address: true, early: false, size: 1, div: true });
  });
});

describe('new-window requests', () => {
  const request = (p, args) =>
    p.evaluate((args) => {
      sessionStorage.removeItem('nativeOpens');
      window.__log.open.length = 0;
      let ret;
      let error;
      try {
        ret = window.open(...args);
      } catch (e) {
        error = e.name;
      }
      return {
        ret,
        error,
        open: window.__log.open.slice(),
        native: JSON.parse(sessionStorage.getItem('nativeOpens') || '[]'),
        href: location.href,
      };
    }, args);

  test('default browser, Apple sign-in and unresolvable addresses', async () => {
    const page = `${server.origin}/dir/page.html?q=1#f`;
    const p = await win(page);
    const base = `${server.origin}/dir/page.html`;
    // [arguments, opened in the browser, the page's own function called]
    const table = [
      [['other.html'], [`${server.origin}/dir/other.html`], true],
      [['?x=2', 'n'], [`${base}?x=2`], true],
      [['#h'], [`${base}#h`], true],
      [['https://example.org/a b', 'n', 'left=1,HEIGHT=10'], ['https://example.org/a%20b'], true],
      [['https://example.org/', 'AppleAuthentication'], [], true],
      [['https://example.org/', 'AppleAuthentication', 'width=10'], [], true],
      [[], [], true],
      [['http://[bad'], [], false],
    ];
    for (const [args, open, native] of table) {
      const got = await request(p, args);
      const row = JSON.stringify(args);
      assert.deepEqual(got.open, open, row);
      assert.equal(got.href, page, row);
      const padded = [0, 1, 2].map((i) => (args[i] === undefined ? null : args[i]));
      assert.deepEqual(got.native, native ? [padded] : [], row);
      assert.deepEqual([got.ret, got.error], native ? ['native-window', undefined] : [undefined, 'TypeError'], row);
    }
  });

  for (const features of ['left=1,width=300', 'height=200']) {
    test(`a request with "${features}" navigates the window`, async () => {
      const p = await win(`${server.origin}/from`);
      await p.evaluate((features) => {
        sessionStorage.clear();
        const open = window.__KIRVANEL__.shell.open;
        window.__KIRVANEL__.shell.open = (url) => {
          sessionStorage.setItem('browserOpen', url);
          return open(url);
        };
        setTimeout(() => window.open('/next?sized', 'pop', features), 0);
      }, features);
      await p.waitForURL(`${server.origin}/next?sized`);
      const got = await p.evaluate(() => [sessionStorage.getItem('browserOpen'), JSON.parse(sessionStorage.getItem('nativeOpens'))]);
      assert.deepEqual(got, [null, [['/next?sized', 'pop', features]]]);
    });
  }
});

describe('drag strip', () => {
  const press = (p, init, selector = '#quen-top-dom') =>
    p.evaluate(
      ({ init, selector }) => {
        const before = window.__log.drags;
        const el = document.querySelector(selector);
        const cancelled = !el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, ...init }));
        return [window.__log.drags - before, cancelled];
      },
      { init, selector },
    );

  test('the strip element, presses, touch and double click', async () => {
    const p = await win(`${server.origin}/d`);
    const strip = await p.evaluate(() => {
      const el = document.body.lastElementChild;
      return [window.__atLoaded.strip, el.tagName, el.id, el.childNodes.length, el.attributes.length, getComputedStyle(el).height];
    });
    assert.deepEqual(strip, [true, 'DIV', 'quen-top-dom', 0, 1, '0px']);

    // [buttons, click count, drag started]
    const table = [
      [1, 1, 1],
      [1, 2, 0],
      [1, 3, 1],
      [2, 1, 0],
      [3, 1, 0],
      [4, 1, 0],
    ];
    for (const [buttons, detail, drags] of table) {
      assert.deepEqual(await press(p, { buttons, detail }), [drags, true], `buttons ${buttons} detail ${detail}`);
    }

    const touched = await p.evaluate(() => {
      document.getElementById('quen-top-dom').dispatchEvent(new Event('touchstart', { bubbles: true }));
      return window.__log.drags;
    });
    assert.equal(touched, 3);

    const dbl = () => p.evaluate(() => document.getElementById('quen-top-dom').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    await dbl();
    await p.waitForFunction(() => window.__log.setFullscreen.length === 1);
    await dbl();
    await p.waitForFunction(() => window.__log.setFullscreen.length === 2);
    assert.deepEqual((await bridgeLog(p)).setFullscreen, [true, false]);
  });

  test("a page's own element with the id gets the listeners", async () => {
    const p = await win(`${server.origin}/own-strip`);
    const ids = await p.evaluate(() => [...document.querySelectorAll('[id="quen-top-dom"]')].map((e) => e.dataset.own));
    assert.deepEqual(ids, ['1']);
    assert.deepEqual(await press(p, { buttons: 1, detail: 1 }, '[data-own]'), [1, true]);
  });

  test('real pointer on the styled strip of a Mac without title bar', async () => {
    const p = await visit(
      { userAgent: UA.mac, platform: 'MacIntel', config: windowConfig({ hide_title_bar: true }) },
      `${server.origin}/d`,
    );
    await p.mouse.click(300, 10, { button: 'right' });
    assert.equal((await bridgeLog(p)).drags, 0);
    await p.mouse.dblclick(300, 10);
    await p.waitForFunction(() => window.__log.setFullscreen.length === 1);
    const log = await bridgeLog(p);
    assert.deepEqual([log.drags, log.setFullscreen], [1, [true]]);
    // Below the strip the page's own content gets the pointer.
    await p.mouse.move(300, 40);
    await p.mouse.down();
    await p.mouse.up();
    assert.equal((await bridgeLog(p)).drags, 1);
  });
});

test('input-method keys never reach the page', async () => {
  const p = await win(`${server.origin}/i`);
  const seen = await p.evaluate(() => {
    const keys = [];
    const record = (where) => (e) => keys.push(`${where}:${e.keyCode}`);
    document.body.addEventListener('keydown', record('body'));
    document.addEventListener('keydown', record('document'));
    for (const keyCode of [229, 65]) {
      document.body.dispatchEvent(new KeyboardEvent('keydown', { keyCode, bubbles: true }));
    }
    return keys;
  });
  assert.deepEqual(seen, ['body:65', 'document:65']);
});
