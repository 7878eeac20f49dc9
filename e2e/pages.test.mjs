// The start page and the settings page end to end: the real server, configured with a web UI
// installation made by the test, serving the real bundle to Chromium. Every card, the ways of
// opening a folder, restoring the last workspace, and settings that take effect and persist.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { launchBrowser, makePng, makeTempDir, newPage, startServer, withScreenshotOnFailure, writeTree } from './harness.mjs'

/** Waits for UI reactions (requests, re-renders); generous for slow CI machines. */
const kUiTimeoutMs = 10_000

const tabHeaders = '.n-tabs-tab[data-name]:not([data-name="__addable"])'

/** The tab titles of every column, left to right, and each column's active title. */
function columns(page) {
  return page.$$eval('[data-tab-idx]', (cols) =>
    cols.map((col) => ({
      titles: Array.from(col.querySelectorAll('.n-tabs-tab[data-name]:not([data-name="__addable"])')).map((el) =>
        el.textContent.trim(),
      ),
      active: col.querySelector('.n-tabs-tab--active')?.textContent.trim(),
    })),
  )
}

const cardItems = (page, card) =>
  page.$$eval(`${card} li .item`, (items) =>
    items.map((el) => (el.querySelector('.label') ?? el).textContent.replace(/\s+/g, ' ').trim()),
  )

/** A page that also records the requests the server refused. */
async function openPage() {
  const page = await newPage(browser)
  page.failedRequests = []
  page.on('response', (r) => {
    if (r.status() >= 400) page.failedRequests.push(`${r.status()} ${r.request().method()} ${r.url()}`)
  })
  return page
}

/** Refused requests and console errors, but the boot's note that a tab has no desktop host. */
const unexpectedErrors = (page) => [
  ...page.failedRequests,
  ...page.consoleErrors.filter((e) => !e.includes('no desktop host') && !e.startsWith('Failed to load resource')),
]

/** Picks `label` from the right-click menu of `item`, then waits for the menu to go. */
async function menuAction(page, item, label) {
  await page.click(item, { button: 'right' })
  await page.click(`.n-dropdown-option:visible:has-text("${label}")`)
  await page.waitForFunction(() => !document.querySelector('.n-dropdown-option'), null, { timeout: kUiTimeoutMs })
}

/** Waits until the input `locator` shows `value`. */
async function waitForValue(locator, value) {
  await locator.evaluate(
    (el, v) =>
      new Promise((resolve) => {
        const check = () => (el.value === v ? resolve() : requestAnimationFrame(check))
        check()
      }),
    value,
  )
}

let browser
let webui
before(async () => {
  browser = await launchBrowser()
  // A web UI installation: its config.json names output folders relative to the installation.
  webui = makeTempDir('tlv-e2e-webui-')
  writeTree(webui, {
    'config.json': JSON.stringify({
      outdir_txt2img_samples: 'outputs/txt2img-images',
      outdir_img2img_samples: 'outputs/img2img-images',
      outdir_save: 'log/images',
      outdir_txt2img_grids: 'outputs/txt2img-grids',
    }),
    'outputs/txt2img-images/t1.png': makePng({ rgb: [200, 40, 40] }),
    'outputs/txt2img-images/t2.png': makePng({ rgb: [40, 200, 40] }),
    'outputs/img2img-images/i1.png': makePng({ rgb: [40, 40, 200] }),
    'log/images/s1.png': makePng(),
    'extensions/sd-webui-tolvane/.keep': '',
  })
  // The txt2img grids folder is left out: presets are listed only when their folder exists.
})
after(async () => {
  await browser?.close()
  fs.rmSync(webui, { recursive: true, force: true })
})

describe('start page with a web UI configuration', () => {
  let server
  let walked
  before(async () => {
    server = await startServer({ args: ['--sd_webui_dir', webui] })
    walked = path.join(server.pictures, 'txt2img')
    const res = await fetch(`${server.origin}/tolvane/db/extra_paths`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ type: 'walk', path: walked }),
    })
    assert.equal(res.status, 200, await res.text())
  })
  after(async () => {
    await server?.stop()
  })

  it('shows every card with its folders and opens them the three ways', async (t) => {
    const page = await openPage()
    await withScreenshotOnFailure(t, page, async () => {
      await page.goto(server.url)
      await page.locator('.quick-move-card .folder-item').first().waitFor({ timeout: kUiTimeoutMs })
      assert.equal((await page.locator('h1').first().textContent()).trim(), 'Welcome')
      assert.deepEqual(
        await page.$$eval('.header .links a', (links) => links.map((a) => [a.textContent.trim(), a.target])),
        [['Github', '_blank'], ['Security & Privacy', '_blank'], ['Change log', '_blank'], ['FAQ', '_blank']],
      )
      // Walk mode: the txt2img and img2img outputs and the added walk folder, after "+ Add",
      // which needs the desktop app's folder picker and is disabled in a browser tab.
      assert.deepEqual(await cardItems(page, '.walk-mode-card'), [
        '+ Add',
        'txt2img',
        'img2img',
        '$home/pictures/txt2img',
      ])
      assert.equal(await page.locator('.walk-mode-card .remove').count(), 1)
      assert.equal(await page.locator('.walk-mode-card .add-item').isDisabled(), true)
      await page.hover('.walk-mode-card .add-item')
      await page.getByText('Adding folders needs the desktop app').waitFor({ timeout: kUiTimeoutMs })
      // Quick move: every preset that exists, then the added folders that are not walk folders.
      const quick = await cardItems(page, '.quick-move-card')
      assert.deepEqual(quick.slice(0, 4), ['+ Add', 'txt2img', 'img2img', 'save'])
      assert.ok(!quick.some((label) => label.includes('$home/pictures/txt2img')), quick.join(' | '))
      assert.equal(await page.locator('.quick-move-card .remove').count(), 0)
      assert.deepEqual(await cardItems(page, '.launch-card'), [
        'Local',
        'Image Search',
        'Fuzzy search',
        'Duplicates',
        'Global settings',
        'Batch Download / Archive',
        'Image Comparison',
      ])
      assert.equal(await page.locator('.recent-card').count(), 0)
      assert.equal(await page.locator('.cell-size-notice').count(), 1)

      // Right click -> in a new tab: the start page stays active, a tab follows it.
      await menuAction(page, '.quick-move-card .folder-item >> text="img2img"', 'Open in a new tab')
      await page.waitForFunction(
        (sel) => document.querySelectorAll(sel).length === 2,
        tabHeaders,
        { timeout: kUiTimeoutMs },
      )
      let cols = await columns(page)
      assert.equal(cols.length, 1)
      assert.equal(cols[0].active, 'Empty start page')
      assert.equal(cols[0].titles[0], 'Empty start page')

      // Right click -> to the side: a new column on the right holds the walk-mode pane, active.
      await menuAction(page, '.walk-mode-card .folder-item >> text="txt2img"', 'Open to the Side')
      await page.locator('[data-tab-idx="1"]').waitFor({ timeout: kUiTimeoutMs })
      await page.locator('[data-tab-idx="1"] .file-item:has(.name:text-is("t1.png"))').waitFor({ timeout: kUiTimeoutMs })
      cols = await columns(page)
      assert.equal(cols.length, 2)
      assert.match(cols[1].active, /^Walk: /)
      assert.equal(cols[0].active, 'Empty start page')

      // A click opens in place: the start page is replaced by the plain folder pane.
      await page.click('[data-tab-idx="0"] .quick-move-card .folder-item >> text="save"')
      await page.locator('[data-tab-idx="0"] .file-item:has(.name:text-is("s1.png"))').waitFor({ timeout: kUiTimeoutMs })
      cols = await columns(page)
      assert.ok(!cols[0].titles.includes('Empty start page'), cols[0].titles.join(' | '))
      assert.equal(cols[0].titles.length, 2)

      // The visited folders are recent now (once their panes rest): a new start page lists
      // them, and a click opens one in place.
      const start = '[data-tab-idx="0"] .empty-startup:visible'
      await page.click('[data-tab-idx="0"] .n-tabs-tab--addable')
      const saved = path.join(webui, 'log/images')
      await page.click(`${start} .recent-item[title="${saved}"]`)
      await page.locator('[data-tab-idx="0"] .stack-view:visible .file-item:has(.name:text-is("s1.png"))').waitFor({ timeout: kUiTimeoutMs })
      assert.equal((await columns(page))[0].titles.length, 3)
      // The pane records itself as recent when it titles itself (once it rests); clearing before
      // that would see its entry come back.
      await page.locator('[data-tab-idx="0"] .n-tabs-tab--active .tlv-pane-title').waitFor({ timeout: kUiTimeoutMs })

      await page.click('[data-tab-idx="0"] .n-tabs-tab--addable')
      await page.click(`${start} .clear-recent`)
      await page.locator(`${start} .recent-card`).waitFor({ state: 'detached', timeout: kUiTimeoutMs })

      // Removing the added walk folder asks first, then the card follows the server.
      await page.click(`${start} .walk-mode-card .remove`)
      await page.click('.n-dialog .n-button:has-text("Confirm")')
      await page.getByText('Remove Completed').waitFor({ timeout: kUiTimeoutMs })
      await page.locator(`${start} .walk-mode-card .remove`).waitFor({ state: 'detached', timeout: kUiTimeoutMs })
      assert.deepEqual(await cardItems(page, `${start} .walk-mode-card`), ['+ Add', 'txt2img', 'img2img'])
      assert.deepEqual(unexpectedErrors(page), [])
    })
    await page.context().close()
  })

  it('restores the last record after a reload', async (t) => {
    const page = await openPage()
    await withScreenshotOnFailure(t, page, async () => {
      await page.goto(server.url)
      await page.locator('.launch-card .launch-item').first().waitFor({ timeout: kUiTimeoutMs })
      assert.equal(await page.locator('.restore-item').count(), 0, 'nothing to restore on a first visit')
      await menuAction(page, '.quick-move-card .folder-item >> text="txt2img"', 'Open to the Side')
      await page.locator('[data-tab-idx="1"] .file-item:has(.name:text-is("t2.png"))').waitFor({ timeout: kUiTimeoutMs })
      // The pane takes its folder's name once its location rests; the snapshot follows.
      await page.waitForFunction(
        () => {
          const title = document.querySelector('[data-tab-idx="1"] .n-tabs-tab--active')?.textContent.trim()
          return title && title !== 'Local'
        },
        null,
        { timeout: kUiTimeoutMs },
      )
      const before = await columns(page)
      await page.reload()
      await page.locator('.restore-item').waitFor({ timeout: kUiTimeoutMs })
      assert.equal((await columns(page)).length, 1)
      await page.click('.restore-item')
      await page.locator('[data-tab-idx="1"] .file-item:has(.name:text-is("t2.png"))').waitFor({ timeout: kUiTimeoutMs })
      assert.deepEqual(await columns(page), before)
    })
    await page.context().close()
  })

  it('embedded in another page: offers a new window on /tolvane', async (t) => {
    const page = await openPage()
    await withScreenshotOnFailure(t, page, async () => {
      await page.goto(server.url)
      await page.locator('.img-compare-item').waitFor({ timeout: kUiTimeoutMs })
      assert.equal(await page.locator('.new-window-item').count(), 0, 'not offered at the top level')
      await page.setContent(`<iframe src="${server.url}" style="width:1200px;height:760px"></iframe>`)
      const frame = page.frameLocator('iframe')
      await frame.locator('.new-window-item').waitFor({ timeout: kUiTimeoutMs })
      const opened = page.context().waitForEvent('page')
      await frame.locator('.new-window-item').click()
      const popup = await opened
      await popup.waitForLoadState()
      assert.equal(new URL(popup.url()).pathname.replace(/\/$/, ''), '/tolvane')
    })
    await page.context().close()
  })

  it('opens the image comparison drop port from the launch card', async (t) => {
    const page = await openPage()
    await withScreenshotOnFailure(t, page, async () => {
      await page.goto(server.url)
      await page.locator('.img-compare-item').waitFor({ timeout: kUiTimeoutMs })
      assert.equal(await page.locator('.dragging-port').isVisible(), false)
      await page.click('.img-compare-item')
      await page.locator('.dragging-port').waitFor({ timeout: kUiTimeoutMs })
      await page.locator('.dragging-port .tips').waitFor({ timeout: kUiTimeoutMs })
    })
    await page.context().close()
  })
})

describe('start page notices', () => {
  let server
  before(async () => {
    server = await startServer({ env: { TLV_ACCESS_CONTROL: 'enable', TLV_ACCESS_CONTROL_ALLOWED_PATHS: '/tmp' } })
  })
  after(async () => {
    await server?.stop()
  })

  it('both notices stay dismissed after a reload; the lock then sits beside the heading', async (t) => {
    const page = await openPage()
    await withScreenshotOnFailure(t, page, async () => {
      await page.goto(server.url)
      await page.locator('.access-control-notice').waitFor({ timeout: kUiTimeoutMs })
      assert.equal(await page.locator('.cell-size-notice').count(), 1)
      assert.equal(await page.locator('h1 .lock').count(), 0)
      await page.click('.access-control-notice .dismiss')
      await page.locator('h1 .lock[title="Access Control mode"]').waitFor({ timeout: kUiTimeoutMs })
      await page.click('.cell-size-notice .dismiss')
      await page.reload()
      await page.locator('h1 .lock').waitFor({ timeout: kUiTimeoutMs })
      assert.equal(await page.locator('.notice').count(), 0)
    })
    await page.context().close()
  })
})

describe('settings page', () => {
  let server
  before(async () => {
    server = await startServer()
  })
  after(async () => {
    await server?.stop()
  })

  async function openSettings(page) {
    await page.click('.launch-item[data-kind="global-setting"]')
    await page.locator('.global-setting').waitFor({ timeout: kUiTimeoutMs })
  }

  it('grid cell width and language take effect at once and persist after a reload', async (t) => {
    const page = await openPage()
    await withScreenshotOnFailure(t, page, async () => {
      await page.goto(server.url)
      await openSettings(page)
      // Download, Delete and one row per custom tag; the client section is desktop only.
      const { all_custom_tags: tags } = await (await fetch(`${server.origin}/tolvane/global_setting`)).json()
      assert.deepEqual(
        await page.$$eval('.shortcut-row .n-form-item-label', (labels) => labels.map((l) => l.textContent.trim())),
        ['Download', 'Delete', ...tags.map((tag) => `Toggle Selection of Tag "${tag.name}"`)],
      )
      assert.equal(await page.locator('.restart-first-start').count(), 0)
      assert.equal(await page.locator('.live-preview').evaluate((img) => img.getBoundingClientRect().width), 256)

      await page.fill('.cell-width input', '128')
      await page.keyboard.press('Tab')
      await page.waitForFunction(() => document.querySelector('.live-preview')?.getBoundingClientRect().width === 128, null, {
        timeout: kUiTimeoutMs,
      })
      // Out of range is brought back into range when the field loses the focus.
      await page.fill('.cell-width input', '5000')
      await page.keyboard.press('Tab')
      await page.waitForFunction(() => document.querySelector('.live-preview')?.getBoundingClientRect().width === 1024, null, {
        timeout: kUiTimeoutMs,
      })
      await page.fill('.cell-width input', '160')
      await page.keyboard.press('Tab')
      await page.waitForFunction(() => document.querySelector('.live-preview')?.getBoundingClientRect().width === 160, null, {
        timeout: kUiTimeoutMs,
      })
      // The thumbnail-sized preview: 512 px of the 1024 px sample, drawn at the cell width.
      await page.waitForFunction(() => document.querySelector('.live-preview')?.naturalWidth === 512, null, { timeout: kUiTimeoutMs })
      await page.click('.use-thumbnail')
      await page.locator('.thumbnail-resolution').waitFor({ state: 'detached', timeout: kUiTimeoutMs })
      await page.waitForFunction(() => document.querySelector('.live-preview')?.naturalWidth === 1024, null, { timeout: kUiTimeoutMs })
      await page.click('.use-thumbnail')
      await page.locator('.thumbnail-resolution').waitFor({ timeout: kUiTimeoutMs })

      // German at once, English where the German catalog has no text, and the reload button.
      assert.equal(await page.locator('.lang-reload').count(), 0)
      await page.click('.lang-select')
      await page.click('.n-base-select-option:has-text("Deutsch")')
      await page.getByText('Vorschaubilder verwenden').waitFor({ timeout: kUiTimeoutMs })
      await page.getByText('Image Browsing Settings').waitFor({ timeout: kUiTimeoutMs })
      await page.locator('.lang-reload').waitFor({ timeout: kUiTimeoutMs })

      // Both persist: after a reload the start page is German and a folder pane uses the width.
      await page.click('.lang-reload')
      await page.locator('.launch-card').waitFor({ timeout: kUiTimeoutMs })
      assert.equal((await page.locator('h1').first().textContent()).trim(), 'Willkommen')
      await page.click('.launch-item[data-kind="local"]')
      await page.click('.edit-link')
      await page.fill('.loc-input input', server.pictures)
      await page.keyboard.press('Enter')
      await page.locator('.file-item:has(.name:text-is("txt2img")) .content').waitFor({ timeout: kUiTimeoutMs })
      assert.equal(
        await page.locator('.file-item:has(.name:text-is("txt2img")) .content').evaluate((el) => el.getBoundingClientRect().width),
        160,
      )
      await page.click('.n-tabs-tab--addable')
      await openSettings(page)
      assert.equal(await page.locator('.lang-reload').count(), 0, 'a reopened page hides the reload button')
      assert.equal(await page.locator('.cell-width input').inputValue(), '160')
    })
    await page.context().close()
  })

  it('captures a shortcut and rebuilds the index after a confirmation', async (t) => {
    const page = await openPage()
    await withScreenshotOnFailure(t, page, async () => {
      await page.goto(server.url)
      await openSettings(page)
      const download = page.locator('.shortcut-row').first().locator('input')
      await download.click()
      await page.keyboard.press('Shift+Control+Digit1')
      await waitForValue(download, 'Shift + Ctrl + Digit1')
      await page.keyboard.press('Alt+KeyK')
      await waitForValue(download, 'KeyK')
      await page.keyboard.press('Escape')
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
      assert.equal(await download.inputValue(), 'KeyK')
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('useGlobalStore')).shortcut)
      assert.equal(stored.download, 'KeyK')

      const rebuilt = page.waitForResponse((r) => r.url().endsWith('/tolvane/db/rebuild_index') && r.request().method() === 'POST')
      await page.click('.rebuild-index')
      await page.getByText('Confirm rebuilding image index?').waitFor({ timeout: kUiTimeoutMs })
      await page.click('.n-dialog .n-button:has-text("Confirm")')
      assert.equal((await rebuilt).status(), 200)
      await page.getByText('Rebuild complete').waitFor({ timeout: kUiTimeoutMs })
      assert.deepEqual(unexpectedErrors(page), [])
    })
    await page.context().close()
  })
})
