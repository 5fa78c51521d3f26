// The finished look: mask icons, the donation pill, and the narrow layout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { DOCUMENT, openApp } from './harness.mjs';
import { donateLink } from '../../ui/build.mjs';
import { ICON_PX, iconNames, iconPng } from '../../ui/icons.mjs';
import { TOOL_KEYS } from '../../ui/shell/toolmeta.js';

const INK2 = 'rgb(122, 116, 104)';
const FERN = 'rgb(107, 143, 77)';

test('the built icons are those their sources draw now', () => {
  const css = readFileSync(DOCUMENT, 'utf8');
  const built = new Map([...css.matchAll(/\.sfi-([a-z-]+)\{--m:url\("?data:image\/png;base64,([^")]+)/g)]
    .map(([, name, data]) => [name, data]));
  const names = iconNames();
  assert.equal(names.length, 16);
  assert.deepEqual([...built.keys()].sort(), names);
  for (const name of names) {
    assert.equal(built.get(name), Buffer.from(iconPng(name)).toString('base64'),
      `${name}: the document is older than ui/shell/icons/${name}.svg`);
  }
});

test('every icon in the document has an image with a visible glyph, and takes its colour from its element', async () => {
  const app = await openApp();
  const { page } = app;
  try {
    const icons = await page.evaluate(async () => {
      const out = [];
      for (const el of document.querySelectorAll('.sfi')) {
        const name = [...el.classList].find((c) => c.startsWith('sfi-'));
        const url = /url\("?([^")]+)"?\)/.exec(getComputedStyle(el).getPropertyValue('--m'))?.[1];
        let image = null;
        if (url) {
          const img = new Image();
          img.src = url;
          await img.decode();
          const canvas = new OffscreenCanvas(img.naturalWidth, img.naturalHeight);
          const g = canvas.getContext('2d');
          g.drawImage(img, 0, 0);
          const px = g.getImageData(0, 0, img.naturalWidth, img.naturalHeight).data;
          let opaque = 0;
          for (let i = 3; i < px.length; i += 4) if (px[i] > 128) opaque++;
          image = { w: img.naturalWidth, h: img.naturalHeight, share: opaque / (px.length / 4) };
        }
        out.push({ name, image, face: getComputedStyle(el).backgroundColor, color: getComputedStyle(el).color });
      }
      return out;
    });
    assert.ok(icons.length >= 13, `only ${icons.length} icons in the document`);
    for (const { name, image, face, color } of icons) {
      assert.ok(image, `${name} has no image`);
      assert.equal(image.w, ICON_PX, name);
      assert.equal(image.h, ICON_PX, name);
      assert.ok(image.share > 0.05 && image.share < 0.6, `${name}: ${image.share} of the image is opaque`);
      assert.equal(face, color, `${name} is painted in its element's colour`);
    }

    const icon = page.locator('.tool[data-tab="rhythm"] .sfi');
    const look = () => icon.evaluate((el) => ({
      face: getComputedStyle(el).backgroundColor, mask: getComputedStyle(el).webkitMaskImage,
      w: el.getBoundingClientRect().width,
    }));
    const before = await look();
    assert.equal(before.face, INK2);
    assert.equal(before.w, 19);
    await page.click('.tool[data-tab="rhythm"]');
    const after = await look();
    assert.equal(after.face, FERN);
    assert.equal(after.mask, before.mask, 'recolouring never changes the image');
    const eyebrow = page.locator('#tab-rhythm .eyebrow .icn');
    assert.equal(await eyebrow.evaluate((el) => getComputedStyle(el).backgroundColor), FERN);
    assert.equal(await eyebrow.evaluate((el) => el.getBoundingClientRect().width), 13);
    await page.click('.tool[data-tab="tempo"]');
    assert.equal(await page.locator('#t-drop .icn').evaluate((el) => getComputedStyle(el).backgroundColor),
      'rgb(120, 102, 153)');
    assert.equal(await page.locator('#t-drop .icn').evaluate((el) => el.getBoundingClientRect().width), 26);
  } finally {
    await app.close();
  }
});

test('donation pill: none without an address', async () => {
  const app = await openApp();
  try {
    assert.equal(await app.page.locator('a.donate, a[href*="donat"]').count(), 0);
    assert.equal(donateLink(''), '');
    assert.throws(() => donateLink('javascript:alert(1)'), /not an http/);
    assert.throws(() => donateLink('https://x.example/"onmouseover="x'), /not an http/);
  } finally {
    await app.close();
  }
});

test('donation pill: the cup at rest, the label on hover and on keyboard focus, then closed again', async () => {
  const address = 'https://maker.example/coffee?from=app&v=1';
  const app = await openApp({ transform: (html) => html.replace('</main>', `</main>${donateLink(address)}`) });
  const { page } = app;
  const pill = page.getByRole('link', { name: 'Buy me a coffee', exact: true });
  const label = page.locator('.donate .dlabel');
  const labelWidth = () => label.evaluate((el) => el.getBoundingClientRect().width);
  const settle = () => page.waitForTimeout(400);
  try {
    assert.equal(await pill.getAttribute('href'), address);
    assert.equal(await pill.getAttribute('target'), '_blank');
    assert.match(await pill.getAttribute('rel'), /\bnoopener\b/);
    const box = await pill.boundingBox();
    assert.deepEqual([1200 - box.x - box.width, 800 - box.y - box.height, box.height], [16, 16, 42]);
    assert.equal(await labelWidth(), 0);

    await pill.hover();
    await settle();
    const open = await labelWidth();
    assert.ok(open > 60 && open <= 150, `label ${open} wide on hover`);
    assert.equal(await pill.evaluate((el) => getComputedStyle(el).color), 'rgb(38, 34, 28)');
    assert.equal((await pill.boundingBox()).y, box.y - 2, 'it rises by 2');
    await page.mouse.move(10, 10);
    await settle();
    assert.equal(await labelWidth(), 0);

    // The pill is the document's last stop, so one step back from the start reaches it.
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'donate');
    await settle();
    assert.ok(await labelWidth() > 60, 'open on keyboard focus');
    await page.keyboard.press('Tab');
    await settle();
    assert.equal(await labelWidth(), 0);
  } finally {
    await app.close();
  }
});

/** The frame's look at the current width: what switches between the two layouts. */
const frameLook = (page) => page.evaluate(() => {
  const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
  const tools = document.querySelector('.tools');
  const active = document.querySelector('.tool.active');
  return {
    body: css('body', 'flexDirection'),
    sidebarWidth: document.querySelector('.sidebar').getBoundingClientRect().width,
    row: css('.tools', 'flexDirection'),
    scrollsSideways: tools.scrollWidth > tools.clientWidth && css('.tools', 'overflowX') === 'auto',
    pill: css('.tool', 'borderTopLeftRadius'),
    description: css('.tool .d', 'display'),
    summary: css('.summary', 'display'),
    privacyShown: document.querySelector('.privacy').getBoundingClientRect().height > 0,
    privacyAlign: css('.privacy', 'textAlign'),
    activeBar: getComputedStyle(active, '::before').display,
    activeRing: getComputedStyle(active).boxShadow,
    title: css('.tab.active h1', 'fontSize'),
  };
});

test('760 px gets the narrow layout, 761 px keeps the wide one', async () => {
  const app = await openApp({ contextOptions: { viewport: { width: 760, height: 700 } } });
  const { page } = app;
  try {
    await page.click('.tool[data-tab="rhythm"]');
    const narrow = await frameLook(page);
    assert.deepEqual(narrow, {
      body: 'column', sidebarWidth: 760, row: 'row', scrollsSideways: true, pill: '999px', description: 'none',
      summary: 'none', privacyShown: true, privacyAlign: 'center', activeBar: 'none',
      activeRing: `${FERN} 0px 0px 0px 1px inset`, title: '23px',
    });
    const stacked = await page.evaluate(() => {
      const [main, side] = ['#tab-rhythm .cols .main', '#tab-rhythm .cols .side']
        .map((s) => document.querySelector(s).getBoundingClientRect());
      const wheel = document.querySelector('#r-svg').getBoundingClientRect();
      return { sideWidth: side.width, sideBelow: side.top >= main.bottom, wheel: [wheel.width, wheel.height] };
    });
    assert.equal(stacked.sideWidth, 736, 'the side column takes the full width');
    assert.ok(stacked.sideBelow);
    assert.ok(stacked.wheel[0] <= 430 && stacked.wheel[0] === stacked.wheel[1], `wheel ${stacked.wheel}`);

    await page.setViewportSize({ width: 761, height: 700 });
    const wide = await frameLook(page);
    assert.deepEqual({ ...wide, activeRing: undefined }, {
      body: 'row', sidebarWidth: 232, row: 'column', scrollsSideways: false, pill: '8px', description: 'block',
      summary: 'block', privacyShown: true, privacyAlign: 'center', activeBar: 'block', activeRing: undefined,
      title: '32px',
    });
  } finally {
    await app.close();
  }
});

test('narrow: a table wider than its panel scrolls inside it under an opaque pinned first column', async () => {
  const app = await openApp({ contextOptions: { viewport: { width: 360, height: 740 } } });
  const { page } = app;
  try {
    const panel = page.locator('#t-table').locator('xpath=ancestor::div[contains(@class,"panel")]');
    const overflow = await panel.evaluate((el) => el.scrollWidth - el.clientWidth);
    assert.ok(overflow > 40, `the table overflows its panel by ${overflow}`);
    await panel.evaluate((el) => {
      el.scrollLeft = el.scrollWidth;
      el.querySelector('table').scrollIntoView();
    });
    const rows = await page.evaluate(() => {
      const panelBox = document.querySelector('#t-table').closest('.panel');
      const left = panelBox.getBoundingClientRect().left + panelBox.clientLeft + parseFloat(getComputedStyle(panelBox).paddingLeft);
      return [...document.querySelectorAll('#t-table tr')].slice(0, 6).map((tr) => {
        const cell = tr.firstElementChild;
        const box = cell.getBoundingClientRect();
        const hit = document.elementFromPoint(box.right - 3, box.top + box.height / 2);
        return {
          pinned: Math.abs(box.left - left) < 1, onTop: cell.contains(hit),
          face: getComputedStyle(cell).backgroundColor, stripe: tr.classList.contains('stripe'),
          wraps: getComputedStyle(cell).whiteSpace !== 'nowrap',
        };
      });
    });
    for (const [i, row] of rows.entries()) {
      assert.ok(row.pinned && row.onTop && !row.wraps, `row ${i}: ${JSON.stringify(row)}`);
      if (i > 0) assert.equal(row.face, row.stripe ? 'rgb(235, 228, 211)' : 'rgb(244, 238, 223)', `row ${i}`);
    }
    assert.ok(rows.some((r) => r.stripe) && rows.some((r, i) => i > 0 && !r.stripe));

    // Whatever is wide scrolls inside its panel: the content column never scrolls sideways.
    for (const key of TOOL_KEYS) {
      await page.click(`.tool[data-tab="${key}"]`);
      const spill = await page.evaluate(() => {
        const content = document.querySelector('.content');
        return content.scrollWidth - content.clientWidth;
      });
      assert.equal(spill, 0, `${key} spills ${spill} px out of the content column`);
    }

    // The overtone columns (a 200 px bar and its three labels) stay inside their strip.
    await page.click('.tool[data-tab="overtones"]');
    const overhang = await page.evaluate(() => {
      const strip = document.querySelector('#h-bars').getBoundingClientRect();
      return Math.max(...[...document.querySelectorAll('#h-bars .h-col')]
        .map((col) => col.getBoundingClientRect().bottom - strip.bottom));
    });
    assert.ok(overhang <= 0.5, `the overtone labels hang ${overhang} px below their strip`);
  } finally {
    await app.close();
  }
});
