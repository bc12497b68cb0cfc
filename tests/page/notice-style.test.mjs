// The notice script (quenToast) and the style script's two sheets in real documents.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { UA, launch, openWindow, startServer, windowConfig } from './support.mjs';

let browser;
let server;

before(async () => {
  [browser, server] = await Promise.all([launch(), startServer()]);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

describe('notices', () => {
  let win;
  let p;
  before(async () => {
    win = await openWindow(browser, { clock: true });
  });

  // A fresh document with the clock stopped; time moves only through runFor.
  async function freshPage() {
    p = await win.visit({}, `${server.origin}/notice`);
    await p.clock.pauseAt((await p.evaluate(() => Date.now())) + 1000);
    return p;
  }
  const notices = () =>
    p.evaluate(() => [...document.body.children].filter((e) => e.style.zIndex === '999999').map((e) => e.textContent));

  test('quenToast exists from DOMContentLoaded on', async () => {
    await freshPage();
    assert.deepEqual(
      await p.evaluate(() => [window.__early.toastType, window.__atLoaded.toastType, window.quenToast === quenToast]),
      ['undefined', 'function', true],
    );
  });

  test('the box: markup, text and style', async () => {
    await freshPage();
    const got = await p.evaluate(() => {
      quenToast('<b>report.pdf</b> saved');
      const box = document.body.lastElementChild;
      quenToast('Download started');
      const plain = document.body.lastElementChild;
      const s = getComputedStyle(box);
      return {
        bold: getComputedStyle(box.querySelector('b')).fontWeight,
        text: box.textContent,
        plain: [plain.textContent, plain.children.length],
        tag: box.tagName,
        style: [
          s.maxWidth, s.minWidth, s.paddingTop, s.paddingRight, s.paddingBottom, s.paddingLeft, s.height,
          s.color, s.lineHeight, s.textAlign, s.borderTopLeftRadius, s.position, s.bottom, s.right,
          s.zIndex, s.backgroundColor, s.fontSize,
        ],
      };
    });
    assert.deepEqual(got, {
      bold: '700',
      text: 'report.pdf saved',
      plain: ['Download started', 0],
      tag: 'DIV',
      style: [
        '60%', '80px', '0px', '12px', '0px', '12px', '32px', 'rgb(255, 255, 255)', '32px', 'center',
        '8px', 'fixed', '24px', '28px', '999999', 'rgba(0, 0, 0, 0.8)', '13px',
      ],
    });
  });

  test('full opacity for 3000 ms, a 500 ms fade, then gone', async () => {
    await freshPage();
    await p.evaluate(() => {
      quenToast('one');
      window.box = document.body.lastElementChild;
    });
    const state = () => p.evaluate(() => [box.isConnected, box.style.opacity, box.style.transition]);
    await p.clock.runFor(2999);
    assert.deepEqual(await state(), [true, '', '']);
    await p.clock.runFor(1);
    assert.deepEqual(await state(), [true, '0', 'transform 0.5s ease-in, opacity 0.5s ease-in']);
    await p.clock.runFor(499);
    assert.equal((await state())[0], true);
    await p.clock.runFor(1);
    assert.equal((await state())[0], false);
  });

  test('notices stack in one place, each with its own timers', async () => {
    await freshPage();
    await p.evaluate(() => quenToast('first, the wider one'));
    await p.clock.runFor(1000);
    const placed = await p.evaluate(() => {
      quenToast('second');
      const [a, b] = [...document.body.children].slice(-2);
      const ra = a.getBoundingClientRect();
      const rb = b.getBoundingClientRect();
      const top = document.elementFromPoint(rb.left + rb.width / 2, rb.top + rb.height / 2);
      return [ra.right === rb.right && ra.bottom === rb.bottom, top === b];
    });
    assert.deepEqual(placed, [true, true]);
    assert.deepEqual(await notices(), ['first, the wider one', 'second']);
    await p.clock.runFor(2500);
    assert.deepEqual(await notices(), ['second']);
    await p.clock.runFor(999);
    assert.deepEqual(await notices(), ['second']);
    await p.clock.runFor(1);
    assert.deepEqual(await notices(), []);
  });
});

describe('style sheets', () => {
  let win;
  before(async () => {
    win = await openWindow(browser);
  });

  // The style elements the script added, in head order, and whether the browser kept every
  // rule of their text (a rule with a selector it cannot read is dropped).
  const sheets = (p) =>
    p.evaluate(() => {
      const count = (rules) => [...rules].reduce((n, r) => n + 1 + (r.cssRules ? count(r.cssRules) : 0), 0);
      const head = [...document.head.children].map((e) => e.id || e.tagName.toLowerCase());
      const added = [...document.head.querySelectorAll('style:not(#own)')];
      return {
        head,
        added: added.map((s) => ({
          kind: s.textContent.includes('.adsbygoogle') ? 'content' : s.textContent.includes('#quen-top-dom') ? 'top' : '?',
          attributes: s.attributes.length,
          allRulesKept: s.textContent.split('{').length - 1 === count(s.sheet.cssRules),
        })),
      };
    });
  const strip = (p) =>
    p.evaluate(() => {
      const s = getComputedStyle(document.getElementById('quen-top-dom'));
      const width =
        s.width === `${innerWidth}px` ? 'viewport' : s.width === getComputedStyle(document.body).width ? 'body' : s.width;
      return [s.position, s.top, s.height, width, s.zIndex, s.cursor, s.userSelect, s.backgroundColor];
    });
  const unstyled = ['static', 'auto', '0px', 'body', 'auto', 'auto', 'auto', 'rgba(0, 0, 0, 0)'];
  const styled = ['fixed', '0px', '20px', 'viewport', '99999', 'grab', 'none', 'rgba(0, 0, 0, 0)'];

  const content = { kind: 'content', attributes: 0, allRulesKept: true };
  const top = { kind: 'top', attributes: 0, allRulesKept: true };
  // [platform (undefined: the browser's own, Linux), config, sheets added]
  const table = [
    [undefined, windowConfig({ hide_title_bar: true }), [content]],
    ['Win32', windowConfig({ hide_title_bar: true }), [content]],
    ['MacIntel', windowConfig({ hide_title_bar: false }), [content]],
    ['MacIntel', windowConfig({ hide_title_bar: true }), [content, top]],
    ['MacIntel', null, [content]],
  ];
  for (const [platform, config, expected] of table) {
    test(`platform ${platform}, hide_title_bar ${config && config.hide_title_bar}`, async () => {
      const p = await win.visit({ platform, config, userAgent: UA.mac }, `${server.origin}/styles`);
      const got = await sheets(p);
      assert.deepEqual(got.added, expected);
      assert.equal(await p.evaluate(() => window.__atLoaded.sheets), expected.length);
      // After the document's own sheets.
      assert.deepEqual(got.head.slice(-expected.length - 1), ['own', ...expected.map(() => 'style')]);
      assert.deepEqual(await strip(p), expected.length === 2 ? styled : unstyled);
    });
  }

  test('media thresholds of the first sheet at their edges', async () => {
    const p = await win.visit({}, `${server.origin}/styles`);
    const read = () =>
      p.evaluate(() => {
        const cs = (id) => getComputedStyle(document.getElementById(id));
        return {
          ad: cs('ad').display,
          escaped: cs('escaped').wordBreak,
          side: [cs('side').visibility, cs('side').width],
          main: cs('main').alignItems,
          primary: cs('primary').maxWidth,
          search: [cs('search').visibility, cs('search').position, cs('search').top, cs('search').right],
          searchInput: cs('searchInput').width === '150px',
          xl: cs('xl').maxWidth,
        };
      });
    for (const width of [999, 1000, 1264, 1265, 1279, 1280]) {
      await p.setViewportSize({ width, height: 700 });
      const wide = width >= 1265;
      assert.deepEqual(
        await read(),
        {
          ad: 'none',
          escaped: 'break-all',
          side: ['hidden', '0px'],
          main: width >= 1000 ? 'center' : 'normal',
          primary: width >= 1000 ? '700px' : 'none',
          search: wide ? ['visible', 'fixed', '12px', '16px'] : ['hidden', 'static', 'auto', 'auto'],
          searchInput: wide,
          xl: width >= 1280 ? '768px' : 'none',
        },
        `width ${width}`,
      );
    }
    await p.setViewportSize({ width: 1200, height: 800 });
  });

  test('the narrow rule of the second sheet at 767 px', async () => {
    const p = await win.visit(
      { platform: 'MacIntel', config: windowConfig({ hide_title_bar: true }), userAgent: UA.mac },
      `${server.origin}/styles`,
    );
    const padding = () => p.evaluate(() => getComputedStyle(document.getElementById('sticky')).paddingTop);
    await p.setViewportSize({ width: 767, height: 700 });
    assert.equal(await padding(), '20px');
    await p.setViewportSize({ width: 768, height: 700 });
    assert.equal(await padding(), '0px');
    await p.setViewportSize({ width: 1200, height: 800 });
  });
});
