// The file grid end to end: the real tlv_api_server serving the real bundle to Debian's Chromium.
// Cells of an indexed folder, the hover menu, the grid driven by the keyboard alone, Back /
// Forward / Up restoring a folder's scroll position, thumbnail requests during a fast scroll,
// and the location bar of a narrow pane.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { htmlDrag, launchBrowser, makePng, newPage, saveScreenshot, startServer, withScreenshotOnFailure, writeTree } from './harness.mjs'

const params = (seed) =>
  `a red fox number ${seed}, snow\nNegative prompt: blurry\nSteps: 20, Sampler: Euler a, CFG scale: 7, Seed: ${seed}, Size: 64x48, Model: testmodel`

/** Enough pictures for several screens of 256 px cells. */
const kManyPictures = 240

// pictures/{tagged/{t1..t3.png}, kb/{k1..k4.png, k4.txt}, many/{sub/{s.png}, m001..m240.png},
//           fling/{f0001..f0600.png}, a/very/long/chain/of/folders/with/names/deep/inside/x.png,
//           dnd/{into/, moved.png}}
function gridTree(root) {
  const files = {
    'tagged/t1.png': makePng({ rgb: [200, 40, 40], text: { parameters: params(1) } }),
    'tagged/t2.png': makePng({ rgb: [40, 200, 40], text: { parameters: params(2) } }),
    'tagged/t3.png': makePng({ rgb: [40, 40, 200], text: { parameters: params(3) } }),
    'kb/k1.png': makePng({ rgb: [10, 90, 10] }),
    'kb/k2.png': makePng({ rgb: [90, 10, 10] }),
    'kb/k3.png': makePng({ rgb: [10, 10, 90] }),
    'kb/k4.png': makePng({ rgb: [90, 90, 10] }),
    'kb/k4.txt': 'caption of k4',
    'many/sub/s.png': makePng(),
    'dnd/into/.keep': '',
    'dnd/moved.png': makePng({ rgb: [200, 200, 0] }),
    'a/very/long/chain/of/folders/with/names/deep/inside/x.png': makePng(),
  }
  for (let i = 1; i <= kManyPictures; i++) files[`many/m${String(i).padStart(3, '0')}.png`] = makePng({ rgb: [i, 120, 200 - i] })
  for (let i = 1; i <= 600; i++) files[`fling/f${String(i).padStart(4, '0')}.png`] = makePng({ width: 256, height: 256, rgb: [i % 255, 60, 90] })
  writeTree(root, files)
}

const cell = (name) => `.stack-view:visible >> .file-item:has(.name:text-is("${name}"))`

async function openPane(page, server, folder) {
  const q = new URLSearchParams({ action: 'open', path: folder })
  await page.goto(`${server.url}?${q}`)
  await page.waitForSelector('.stack-view')
}

async function sortByName(page) {
  await page.click('.more-link')
  await page.click('.more-panel .n-base-selection')
  await page.click('.n-base-select-option:has-text("name ascending")')
  await page.click('.more-link')
  // Closed for good: a closing panel hands the focus back to its button when it has faded out.
  await page.waitForSelector('.more-panel', { state: 'detached' })
}

async function post(server, url, body) {
  const res = await fetch(`${server.origin}/tolvane${url}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  })
  const text = await res.text()
  assert.equal(res.status, 200, text)
  return text ? JSON.parse(text) : undefined
}

/** Presses Tab until `selector` holds the focus; fails after `limit` presses. */
async function tabTo(page, selector, limit = 60) {
  for (let i = 0; i < limit; i++) {
    if (await page.evaluate((s) => !!document.activeElement?.matches(s), selector)) return
    await page.keyboard.press('Tab')
  }
  throw new Error(`Tab never reached ${selector}`)
}

const focusedName = (page) =>
  page.evaluate(() => document.activeElement?.closest('.file-item')?.querySelector('.name')?.textContent.trim())
const gridScrollTop = (page) => page.evaluate(() => document.querySelector('.stack-view .virtual-grid')?.scrollTop ?? -1)

describe('file grid', () => {
  let server
  let browser
  before(async () => {
    server = await startServer({ pictures: gridTree })
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
  })

  test('an indexed folder shows only custom tags on its cells, all of them in the preview panel', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      const folder = path.join(server.pictures, 'tagged')
      await post(server, '/db/extra_paths', { path: folder, type: 'scanned' })
      await post(server, '/db/update_image_data', {})
      const tag = await post(server, '/db/add_custom_tag', { tag_name: 'keeper' })
      await post(server, '/db/toggle_custom_tag_to_img', { tag_id: tag.id, img_path: path.join(folder, 't1.png') })

      await openPane(page, server, folder)
      await page.waitForSelector(`${cell('t1.png')} .tags .tag:text-is("keeper")`)
      await page.waitForSelector(`${cell('t3.png')} img`)
      const chips = await page.$$eval('.file-item .tags .tag', (tags) => tags.map((n) => n.textContent.trim()))
      assert.deepEqual(chips, ['keeper'], 'no model, sampler, size or prompt words on the cells')
      await saveScreenshot(page, 'grid-indexed-folder')

      // The derived tags are still there for the picture, in the preview's panel.
      await page.click(`${cell('t1.png')} .content`)
      await page.waitForSelector('.tlv-image-viewer')
      await page.waitForFunction(() => /testmodel/.test(document.body.innerText))
    })
  })

  test('a hover menu stays open on the way to it, and its entry runs', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await openPane(page, server, path.join(server.pictures, 'kb'))
      await sortByName(page)
      await page.hover(cell('k2.png'))
      await page.hover(`${cell('k2.png')} .menu-btn`)
      const entry = page.locator('.n-dropdown-option:has-text("View generation information")')
      await entry.waitFor()
      await saveScreenshot(page, 'grid-hover-menu-open')
      // Leaving the cell for the menu drawn beside it keeps the buttons and the menu.
      const box = await entry.boundingBox()
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 8 })
      await entry.click()
      const dialog = page.locator('.n-modal:has-text("View generation information")')
      await dialog.waitFor()
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      // The menu also opens from the keyboard, on its focused button.
      await page.focus(`${cell('k3.png')}`)
      await page.keyboard.press('Tab')
      assert.ok(await page.evaluate(() => document.activeElement?.classList.contains('menu-btn')))
      await page.keyboard.press('Enter')
      await page.waitForSelector('.n-dropdown-option:has-text("View generation information")')
    })
  })

  test('the keyboard alone opens a folder, selects a range, previews and deletes', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await openPane(page, server, server.pictures)
      await sortByName(page)
      await page.waitForSelector(cell('kb'))
      await page.evaluate(() => document.activeElement?.blur())
      await tabTo(page, '.file-item')
      // Folders sort first by name: a, dnd, fling, kb, many, tagged.
      await page.keyboard.press('Home')
      assert.equal(await focusedName(page), 'a')
      for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight')
      assert.equal(await focusedName(page), 'kb')
      await page.keyboard.press('Enter')
      await page.waitForSelector(cell('k1.png'))
      await page.waitForFunction(() => document.activeElement?.querySelector('.name')?.textContent.trim() === 'k1.png')

      await page.keyboard.press('ArrowRight')
      await page.keyboard.press('Shift+ArrowRight')
      await page.keyboard.press('Shift+ArrowRight')
      await page.waitForSelector('.selected-count:text-is("3 selected")')
      const selected = await page.$$eval('.file-item.selected .name', (n) => n.map((x) => x.textContent.trim()))
      assert.deepEqual(selected.sort(), ['k2.png', 'k3.png', 'k4.png'])

      await page.keyboard.press('Escape')
      await page.waitForSelector('.selected-count', { state: 'detached' })
      await page.keyboard.press('Space')
      await page.waitForSelector('.selected-count:text-is("1 selected")')
      await page.keyboard.press('Enter')
      await page.waitForSelector('.tlv-image-viewer')
      await page.keyboard.press('Escape')
      await page.waitForSelector('.tlv-image-viewer', { state: 'detached' })
      await page.waitForFunction(() => document.activeElement?.querySelector('.name')?.textContent.trim() === 'k4.png')

      await page.keyboard.press('Delete')
      await page.waitForSelector('.n-dialog')
      await tabTo(page, '.n-dialog .n-button--warning-type, .n-dialog .n-button--primary-type')
      await page.keyboard.press('Enter')
      await page.waitForSelector(cell('k4.png'), { state: 'detached' })
      assert.equal(fs.existsSync(path.join(server.pictures, 'kb', 'k4.png')), false)
    })
  })

  test('Back, Forward and Up bring a folder back at its scroll position and selection', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      const many = path.join(server.pictures, 'many')
      await openPane(page, server, many)
      await sortByName(page)
      await page.waitForSelector(cell('sub'))
      // Some rows down, a picture fully in view gets selected.
      const picked = await page.evaluate(async () => {
        const grid = document.querySelector('.stack-view .virtual-grid')
        grid.scrollTop = 1500
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
        const view = grid.getBoundingClientRect()
        const inView = [...grid.querySelectorAll('.file-item')].find((c) => {
          const r = c.getBoundingClientRect()
          return r.top >= view.top && r.bottom <= view.bottom
        })
        return inView?.querySelector('.name')?.textContent.trim()
      })
      assert.ok(picked, 'a cell in view')
      await page.click(`${cell(picked)} .info`, { modifiers: ['Control'] })
      await page.waitForSelector(`${cell(picked)}.selected`)
      const scrolled = await gridScrollTop(page)
      assert.ok(scrolled > 1000, `scrolled to ${scrolled}`)

      // Up (Backspace on the focused cell) to the parent, then Back (Alt+Left): the list returns
      // where it was, with its selection.
      await page.focus(cell(picked))
      await page.keyboard.press('Backspace')
      await page.waitForSelector(cell('many'))
      await page.waitForFunction(() => document.querySelector('.stack-view .virtual-grid')?.scrollTop === 0)
      await page.hover(cell('many'))
      await page.keyboard.press('Alt+ArrowLeft')
      await page.waitForSelector(`${cell(picked)}.selected`)
      assert.equal(await gridScrollTop(page), scrolled)

      // Forward to the parent and the Back button: the same again.
      await page.keyboard.press('Alt+ArrowRight')
      await page.waitForSelector(cell('many'))
      await page.click('.location-bar .back-btn')
      await page.waitForSelector(`${cell(picked)}.selected`)
      assert.equal(await gridScrollTop(page), scrolled)
    })
  })

  test('a fast scroll keeps at most two screens of thumbnail requests in flight', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      const inFlight = new Set()
      let maxInFlight = 0
      let started = 0
      page.on('request', (r) => {
        if (!r.url().includes('/image-thumbnail')) return
        started++
        inFlight.add(r)
        maxInFlight = Math.max(maxInFlight, inFlight.size)
      })
      const done = (r) => inFlight.delete(r)
      page.on('requestfinished', done)
      page.on('requestfailed', done)

      await openPane(page, server, path.join(server.pictures, 'fling'))
      await sortByName(page)
      await page.waitForSelector(cell('f0001.png'))
      const perScreen = await page.evaluate(() => {
        const grid = document.querySelector('.stack-view .virtual-grid')
        const item = grid.querySelector('.virtual-grid-cell')
        const columns = Math.max(1, Math.floor(grid.clientWidth / item.offsetWidth))
        return columns * Math.ceil(grid.clientHeight / item.offsetHeight)
      })
      // A fling: the whole folder passes by, one frame per step.
      await page.evaluate(async () => {
        const grid = document.querySelector('.stack-view .virtual-grid')
        const frame = () => new Promise((r) => requestAnimationFrame(r))
        for (let top = 0; top < grid.scrollHeight; top += 600) {
          grid.scrollTop = top
          await frame()
        }
        grid.scrollTop = grid.scrollHeight
      })
      await page.waitForSelector(cell('f0600.png'))
      // The folder landed on shows its pictures.
      await page.waitForFunction(() => {
        const cells = [...document.querySelectorAll('.stack-view .file-item')]
        const last = cells.find((c) => c.querySelector('.name')?.textContent.trim() === 'f0600.png')
        return last?.querySelector('img')?.src.startsWith('blob:')
      })
      assert.ok(maxInFlight <= 2 * perScreen, `${maxInFlight} in flight, a screen holds ${perScreen}`)
      t.diagnostic(`thumbnail requests: ${started} started for 600 cells, at most ${maxInFlight} in flight`)
    })
  })

  test('the tab bar is a row of tabs the arrow keys move through', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await openPane(page, server, path.join(server.pictures, 'kb'))
      await page.waitForSelector(cell('k1.png'))
      await page.focus('.n-tabs-tab--addable')
      await page.keyboard.press('Enter')
      await page.waitForFunction(() => document.querySelectorAll('.n-tabs-tab[role="tab"]').length === 3)
      const active = () => page.$eval('.n-tabs-tab[aria-selected="true"]', (n) => n.dataset.name)
      const last = await active()
      await page.focus('.n-tabs-tab[aria-selected="true"]')
      await page.keyboard.press('ArrowLeft')
      await page.waitForFunction((was) => document.querySelector('.n-tabs-tab[aria-selected="true"]')?.dataset.name !== was, last)
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-selected')), 'true')
      assert.equal(await page.$$eval('.n-tabs-tab[role="tab"][tabindex="0"]', (n) => n.length), 1, 'one Tab stop')
      await page.keyboard.press('ArrowRight')
      await page.waitForFunction((was) => document.querySelector('.n-tabs-tab[aria-selected="true"]')?.dataset.name === was, last)
    })
  })

  test('a picture dropped onto a folder cell moves into that folder', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      const dnd = path.join(server.pictures, 'dnd')
      await openPane(page, server, dnd)
      await page.waitForSelector(cell('moved.png'))
      // Folders come first: the folder is cell 0, the picture cell 1.
      assert.equal(await page.textContent('.file-item[data-idx="0"] .name'), 'into')
      await htmlDrag(page, '.file-item[data-idx="1"]', '.file-item[data-idx="0"]')
      await page.waitForSelector(`.n-dialog:has-text("${path.join(dnd, 'into')}")`)
      await page.click('.n-dialog .n-button:has-text("Move")')
      await page.waitForSelector(cell('moved.png'), { state: 'detached' })
      assert.ok(fs.existsSync(path.join(dnd, 'into', 'moved.png')))
    })
  })

  test('a narrow pane keeps the current folder and the actions in view', async (t) => {
    const page = await newPage(browser, { viewport: { width: 500, height: 700 } })
    await withScreenshotOnFailure(t, page, async () => {
      const deep = path.join(server.pictures, 'a/very/long/chain/of/folders/with/names/deep/inside')
      await openPane(page, server, deep)
      await page.waitForSelector(cell('x.png'))
      await page.waitForSelector('.crumbs .crumb-gap')
      const inView = await page.evaluate(() => {
        const bar = document.querySelector('.location-bar').getBoundingClientRect()
        const visible = (sel) => {
          const el = document.querySelector(sel)
          if (!el) return false
          const r = el.getBoundingClientRect()
          const tail = document.querySelector('.crumb-tail').getBoundingClientRect()
          const box = el.closest('.crumb-tail') ? tail : bar
          return r.width > 0 && r.left >= box.left - 1 && r.right <= box.right + 1
        }
        return {
          current: visible('.crumb.current'),
          edit: visible('.edit-link'),
          more: visible('.more-link'),
          back: visible('.back-btn'),
        }
      })
      assert.deepEqual(inView, { current: true, edit: true, more: true, back: true })
      assert.equal(await page.textContent('.crumb.current'), 'inside')
      await saveScreenshot(page, 'grid-narrow-pane')
    })
  })
})
