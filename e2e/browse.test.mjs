// File browsing end to end: the real tlv_api_server serving the real bundle to Debian's
// Chromium, over a generated tree of pictures. Navigation by typed path and breadcrumb, walk
// mode, selection and delete, drag and move between two panes, create folder, the preview with
// its panel, and the batch download's ZIP.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { htmlDrag, launchBrowser, makePng, newPage, startServer, withScreenshotOnFailure, writeTree } from './harness.mjs'

const params = (seed) =>
  `a red fox number ${seed}, snow\nNegative prompt: blurry\nSteps: 20, Sampler: Euler a, CFG scale: 7, Seed: ${seed}, Size: 64x48, Model: testmodel`

// pictures/{a.png, b.png, clip.mp4, c.png, walk/{w1.png, deep/{w2.png}, deeper/{w3.png}}, target/, drop/}
function browseTree(root) {
  writeTree(root, {
    'a.png': makePng({ rgb: [220, 60, 40], text: { parameters: params(1) } }),
    'b.png': makePng({ rgb: [40, 160, 60], text: { parameters: params(2) } }),
    'clip.mp4': 'not really a video',
    'c.png': makePng({ rgb: [40, 60, 200], text: { parameters: params(3) } }),
    'walk/w1.png': makePng({ rgb: [90, 90, 90] }),
    'walk/deep/w2.png': makePng({ rgb: [120, 20, 90] }),
    'walk/deep/deeper/w3.png': makePng({ rgb: [20, 120, 90] }),
    'target/keep.txt': 'target folder',
    'drop/d1.png': makePng({ rgb: [10, 10, 10] }),
    'drop/d2.png': makePng({ rgb: [250, 250, 250] }),
    'drop/d2.txt': 'caption of d2',
  })
}

async function namesIn(page, col = 0) {
  return page.evaluate((c) => {
    const view = [...document.querySelectorAll('.stack-view')].filter((v) => v.offsetParent)[c]
    return [...(view?.querySelectorAll('.file-item') ?? [])]
      .sort((x, y) => Number(x.dataset.idx) - Number(y.dataset.idx))
      .map((n) => n.querySelector('.name')?.textContent.trim())
  }, col)
}

/** Waits until the shown pane of column `col` holds exactly `expected`; with `anyOrder`, in any order. */
async function waitForNames(page, expected, col = 0, { anyOrder = false } = {}) {
  await page.waitForFunction(
    ([c, want, unordered]) => {
      const view = [...document.querySelectorAll('.stack-view')].filter((v) => v.offsetParent)[c]
      const got = [...(view?.querySelectorAll('.file-item') ?? [])]
        .sort((x, y) => Number(x.dataset.idx) - Number(y.dataset.idx))
        .map((n) => n.querySelector('.name')?.textContent.trim())
      if (unordered) got.sort()
      return JSON.stringify(got) === JSON.stringify(unordered ? [...want].sort() : want)
    },
    [col, expected, anyOrder],
    { timeout: 10_000 },
  ).catch(async (e) => {
    throw new Error(`${e.message}\nshown: ${JSON.stringify(await namesIn(page, col))}, wanted ${JSON.stringify(expected)}`)
  })
}

const cell = (name, col = 0) => `.stack-view:visible >> nth=${col} >> .file-item:has(.name:text-is("${name}"))`

/** Opens a folder pane through the URL action, as a deep link does. */
async function openPane(page, server, folder, { walk = false } = {}) {
  const q = new URLSearchParams({ action: 'open', path: folder, ...(walk ? { walk: '1' } : {}) })
  await page.goto(`${server.url}?${q}`)
  await page.waitForSelector('.stack-view')
}

/** Lists the names of a stored ZIP's entries from its central directory. */
function zipEntryNames(buf) {
  const eocd = buf.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]))
  assert.ok(eocd >= 0, 'no end of central directory')
  let count = buf.readUInt16LE(eocd + 10)
  let at = buf.readUInt32LE(eocd + 16)
  if (count === 0xffff || at === 0xffffffff) throw new Error('ZIP64 directory not expected here')
  const names = []
  while (count-- > 0) {
    assert.equal(buf.readUInt32LE(at), 0x02014b50)
    const nameLen = buf.readUInt16LE(at + 28)
    const extraLen = buf.readUInt16LE(at + 30)
    const commentLen = buf.readUInt16LE(at + 32)
    names.push(buf.subarray(at + 46, at + 46 + nameLen).toString('utf8'))
    at += 46 + nameLen + extraLen + commentLen
  }
  return names
}

describe('file browsing', () => {
  let server
  let browser
  before(async () => {
    server = await startServer({ pictures: browseTree })
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
  })

  test('opens folders by typed path, by click and by breadcrumb', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await openPane(page, server, server.pictures)
      await sortByName(page)
      await waitForNames(page, ['drop', 'target', 'walk', 'a.png', 'b.png', 'c.png', 'clip.mp4'])
      await page.click(cell('walk'))
      await waitForNames(page, ['deep', 'w1.png'])
      await page.click('.crumbs .crumb:text-is("pictures")')
      await page.waitForSelector(cell('target'))

      await page.click('.edit-link')
      await page.fill('.loc-input input', path.join(server.pictures, 'walk/deep'))
      await page.press('.loc-input input', 'Enter')
      await waitForNames(page, ['deeper', 'w2.png'])
      assert.deepEqual(
        await page.$$eval('.crumbs .crumb', (items) => items.slice(-3).map((i) => i.textContent.trim())),
        ['pictures', 'walk', 'deep'],
      )

      // A missing segment: an error naming it, and the pane stays where it was.
      await page.click('.edit-link')
      await page.fill('.loc-input input', path.join(server.pictures, 'nope/deep'))
      await page.press('.loc-input input', 'Enter')
      await page.waitForSelector('.n-message:has-text("nope not found")')
      await page.keyboard.press('Escape')
      await page.click('.location-bar .actions .refresh-link')
      await waitForNames(page, ['deeper', 'w2.png'])
    })
  })

  test('coming back to the page picks up a changed folder', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      const dir = path.join(server.pictures, 'auto')
      writeTree(dir, { 'old.png': makePng() })
      await openPane(page, server, dir)
      await waitForNames(page, ['old.png'])
      writeTree(dir, { 'new.png': makePng({ rgb: [9, 9, 9] }) })
      await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')))
      await page.waitForSelector('.n-message:has-text("Detected changes, automatically updating")')
      await waitForNames(page, ['new.png', 'old.png'], 0, { anyOrder: true })
    })
  })

  test('walk mode lists the pictures of nested folders depth first', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await openPane(page, server, path.join(server.pictures, 'walk'), { walk: true })
      // Subfolders come before the folder's own pictures, deepest first.
      await waitForNames(page, ['w3.png', 'w2.png', 'w1.png'])
      assert.equal(await page.$('.edit-link'), null, 'no location editor in walk mode')
      assert.ok(await page.isDisabled('.load-next button'), 'every folder has been listed')
    })
  })

  test('the Walk button opens the current folder in walk mode in a new tab', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await openPane(page, server, path.join(server.pictures, 'walk'))
      await waitForNames(page, ['deep', 'w1.png'])
      await page.click('.walk-link')
      await page.waitForSelector('.n-tabs-tab--active:has-text("Walk: walk")')
      await waitForNames(page, ['w3.png', 'w2.png', 'w1.png'])
    })
  })

  test('walk mode loads folders only until enough entries follow the view', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      const root = path.join(server.pictures, 'walk-many')
      const files = {}
      for (let f = 0; f < 6; f++) for (let i = 0; i < 30; i++) files[`f${f}/p${i}.png`] = makePng({ rgb: [f * 40, i * 8, 90] })
      writeTree(root, files)
      await openPane(page, server, root, { walk: true })
      await page.waitForFunction(() => document.querySelectorAll('.file-item').length > 0)
      await page.waitForTimeout(1500)
      const first = await page.evaluate(loadedEntries)
      // The rendered rows hold fewer than 40 cells, so 50 more means three folders of 30.
      assert.ok(first >= 90 && first < 150, `loaded about ${first} entries`)
      assert.ok(await page.isEnabled('.load-next button'), 'folders remain')
      await page.click('.load-next button')
      await page.waitForFunction(`(${loadedEntries})() > ${first}`, null, { timeout: 10_000 })
    })
  })

  test('Shift and Ctrl select, delete asks and removes the files on disk', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      const dir = path.join(server.pictures, 'del')
      writeTree(dir, Object.fromEntries(['1', '2', '3', '4'].map((n) => [`p${n}.png`, makePng({ rgb: [n * 50, 0, 0] })])))
      await openPane(page, server, dir)
      await sortByName(page)
      await waitForNames(page, ['p1.png', 'p2.png', 'p3.png', 'p4.png'])
      await page.click(cell('p1.png'), { modifiers: ['Shift'] })
      await page.click(cell('p3.png'), { modifiers: ['Shift'] })
      await page.click(cell('p2.png'), { modifiers: ['Control'] })
      const selected = await page.$$eval('.file-item.selected .name', (n) => n.map((x) => x.textContent.trim()))
      assert.deepEqual(selected, ['p1.png', 'p3.png'])

      await page.click(cell('p3.png'), { button: 'right' })
      await page.click('.n-dropdown-option:has-text("Delete")')
      await page.waitForSelector('.n-dialog:has-text("Are you sure you want to delete?")')
      // The targets are the selection, in the order it was made.
      assert.deepEqual(await page.$$eval('.n-dialog .tlv-name-list li', (l) => l.map((x) => x.textContent)), [
        'p1.png',
        'p3.png',
      ])
      await page.click('.n-dialog .n-button:has-text("Confirm")')
      await waitForNames(page, ['p2.png', 'p4.png'])
      assert.deepEqual(fs.readdirSync(dir).sort(), ['p2.png', 'p4.png'])
    })
  })

  test('dragging two files onto another pane moves them there', async (t) => {
    const page = await newPage(browser, { viewport: { width: 1600, height: 800 } })
    await withScreenshotOnFailure(t, page, async () => {
      await openPane(page, server, server.pictures)
      await page.click(cell('target'), { button: 'right' })
      await page.click('.n-dropdown-option:has-text("Open to the Side")')
      await page.waitForFunction(() => document.querySelectorAll('.stack-view').length === 2)
      await waitForNames(page, [], 1)
      await page.click(cell('drop', 0))
      await waitForNames(page, ['d1.png', 'd2.png'], 0, { anyOrder: true })
      await page.click(cell('d1.png'), { modifiers: ['Control'] })
      await page.click(cell('d2.png'), { modifiers: ['Control'] })
      await htmlDragBetween(page)
      await page.waitForSelector('.n-dialog:has-text("Move / Copy selected files to")')
      await page.waitForTimeout(400) // the dialog's fade-in, for the screenshot
      await page.screenshot({ path: artifact('drop-dialog.png') })
      await page.click('.n-dialog .n-button:has-text("Move")')
      await waitForNames(page, [], 0)
      await waitForNames(page, ['d1.png', 'd2.png'], 1, { anyOrder: true })
      assert.deepEqual(fs.readdirSync(path.join(server.pictures, 'drop')), [])
      assert.deepEqual(fs.readdirSync(path.join(server.pictures, 'target')).sort(), ['d1.png', 'd2.png', 'd2.txt', 'keep.txt'])
    })
  })

  test('creates a folder from the More panel', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await openPane(page, server, path.join(server.pictures, 'target'))
      await page.click('.more-link')
      await page.click('.more-panel .create-folder')
      await page.fill('.n-dialog input', 'made/here')
      // Enter confirms the one field, as the button does.
      await page.press('.n-dialog input', 'Enter')
      await page.waitForSelector('.n-dialog', { state: 'detached' })
      await page.waitForSelector(cell('made'))
      assert.ok(fs.statSync(path.join(server.pictures, 'target/made/here')).isDirectory())
    })
  })

  test('adds the current folder to the scanned folders and removes it again', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await openPane(page, server, path.join(server.pictures, 'walk'))
      await page.click('.more-link')
      await page.click('.more-panel .n-button:has-text("Add to Search Scan Path and Quick Move")')
      await page.waitForSelector('.n-message:has-text("Add completed")')
      // The quick-move list is rebuilt from the new settings: the button turns into Remove.
      await page.click('.more-panel .n-button:has-text("Remove from Search Scan Path and Quick Move")')
      await page.waitForSelector('.n-message:has-text("Remove Completed")')
      await page.waitForSelector('.more-panel .n-button:has-text("Add to Search Scan Path and Quick Move")')
    })
  })

  test('the preview steps over videos with the keys and shows the generation information', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      const dir = path.join(server.pictures, 'preview')
      writeTree(dir, {
        '1.png': makePng({ text: { parameters: params(11) } }),
        '2.mp4': 'video',
        '3.png': makePng({ width: 80, height: 30, text: { parameters: params(13) } }),
      })
      await openPane(page, server, dir)
      await sortByName(page)
      await waitForNames(page, ['1.png', '2.mp4', '3.png'])
      await page.click(`${cell('1.png')} img`)
      const panel = '.tlv-fullscreen-panel'
      await page.waitForSelector(`${panel} .geninfo:has-text("a red fox number 11")`)
      await page.keyboard.press('ArrowRight')
      await page.waitForSelector(`${panel} td:text-is("3.png")`)
      await page.waitForSelector(`${panel} .geninfo:has-text("Seed: 13")`)
      await page.waitForSelector(`${panel} .resolution:text-is("80 x 30")`)
      assert.ok(await page.isHidden('.preview-arrow.right:not(.hidden)'), 'no image after the last')
      await page.screenshot({ path: artifact('preview-panel.png') })
      await page.keyboard.press('ArrowLeft')
      await page.waitForSelector(`${panel} td:text-is("1.png")`)
      await page.keyboard.press('Escape')
      await page.waitForSelector(panel, { state: 'detached' })
    })
  })

  test('the delete shortcut spares the opening image, passes over a video and closes on the last', async (t) => {
    const page = await newPage(browser)
    await page.addInitScript(() => localStorage.setItem('useGlobalStore', JSON.stringify({ shortcut: { delete: 'KeyD' } })))
    await withScreenshotOnFailure(t, page, async () => {
      const dir = path.join(server.pictures, 'shortcut')
      writeTree(dir, { 'a.png': makePng(), 'b.png': makePng({ rgb: [1, 2, 3] }), 'c.mp4': 'video', 'd.png': makePng() })
      await openPane(page, server, dir)
      await sortByName(page)
      await waitForNames(page, ['a.png', 'b.png', 'c.mp4', 'd.png'])
      const shown = (name) => page.waitForSelector(`.tlv-fullscreen-panel td:text-is("${name}")`)
      const deleteShown = async () => {
        await page.keyboard.press('d')
        await page.click('.n-dialog .n-button:has-text("Confirm")')
      }
      await page.click(`${cell('a.png')} img`)
      await shown('a.png')
      await page.keyboard.press('d')
      await page.waitForSelector('.n-message:has-text("the first image cannot be deleted")')
      assert.ok(fs.existsSync(path.join(dir, 'a.png')))

      await page.keyboard.press('ArrowRight')
      await shown('b.png')
      await deleteShown()
      // The index now holds the video: the preview moves on to the next picture.
      await shown('d.png')
      await deleteShown()
      await page.waitForSelector('.n-message:has-text("You have deleted the last image")')
      await page.waitForSelector('.tlv-image-viewer', { state: 'detached' })
      assert.deepEqual(fs.readdirSync(dir).sort(), ['a.png', 'c.mp4'])
      await waitForNames(page, ['a.png', 'c.mp4'])
    })
  })

  test('the heart toggles the "like" tag and the quick move list goes home', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      const dir = path.join(server.pictures, 'heart')
      writeTree(dir, { 'h.png': makePng() })
      await openPane(page, server, dir)
      const heart = `${cell('h.png')} .heart`
      await page.hover(cell('h.png'))
      await page.click(heart)
      await page.waitForSelector('.n-message:has-text(\'Tag "like" has been added to this image\')')
      await page.waitForSelector(`${heart}.liked`)
      // The heart shows "like"; the cell has no chip for it.
      assert.equal(await page.locator(`${cell('h.png')} .tags .tag`).count(), 0)
      await page.click(heart)
      await page.waitForSelector('.n-message:has-text(\'Tag "like" has been removed from this image\')')
      await page.waitForSelector(`${heart}:not(.liked)`)

      await page.hover('.location-bar .quick-move-link')
      await page.click('.n-dropdown-option:has-text("home")')
      await page.waitForFunction(
        (home) => document.querySelector('.n-tabs-tab--active')?.textContent.trim() === home,
        path.basename(server.home),
      )
      await page.waitForSelector(cell('pictures'))
    })
  })

  test('pictures sent to the batch download come back as one ZIP', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await openPane(page, server, server.pictures)
      await page.click(cell('a.png'), { modifiers: ['Control'] })
      await page.click(cell('c.png'), { modifiers: ['Control'] })
      await page.click(cell('c.png'), { button: 'right' })
      await page.click('.n-dropdown-option:has-text("Send to BatchDownload")')
      // Sending again by menu keeps one entry per file.
      await page.click(cell('a.png'), { button: 'right' })
      await page.click('.n-dropdown-option:has-text("Send to BatchDownload")')
      await openBatchDownloadPane(page)
      await page.waitForSelector('.batch-download .file-item')
      const names = await page.$$eval('.batch-download .file-item .name', (n) => n.map((x) => x.textContent.trim()))
      assert.deepEqual(names, ['a.png', 'c.png'])
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('.zip-download')])
      assert.match(download.suggestedFilename(), /^tlv_.*\.zip$/)
      const zip = fs.readFileSync(await download.path())
      assert.deepEqual(zipEntryNames(zip), ['a.png', 'c.png'])
    })
  })
})

/** Entries a grid holds, from its height: rows times columns (runs in the page). */
function loadedEntries() {
  const body = document.querySelector('.virtual-grid-body')
  const cellEl = document.querySelector('.virtual-grid-cell')
  if (!body || !cellEl) return 0
  const cols = Math.floor(document.querySelector('.virtual-grid').clientWidth / cellEl.offsetWidth)
  return Math.round(body.offsetHeight / cellEl.offsetHeight) * cols
}

/** Sorts the pane by name through its More panel (the generated files share one time). */
async function sortByName(page) {
  await page.click('.more-link')
  await page.click('.more-panel .n-base-selection')
  await page.click('.n-base-select-option:has-text("name ascending")')
  await page.click('.more-link')
}

function artifact(name) {
  const dir = path.join(path.dirname(new URL(import.meta.url).pathname), 'artifacts')
  fs.mkdirSync(dir, { recursive: true })
  return path.join(dir, name)
}

/** Drags a selected cell of the first pane onto the second pane. */
async function htmlDragBetween(page) {
  await page.evaluate(() => {
    const [from, to] = document.querySelectorAll('.stack-view')
    from.querySelector('.file-item.selected').setAttribute('data-drag-source', '1')
    to.setAttribute('data-drop-target', '1')
  })
  await htmlDrag(page, '[data-drag-source="1"]', '[data-drop-target="1"]')
}

/** The start page does not offer the batch download yet: the pane is added as its launcher would. */
async function openBatchDownloadPane(page) {
  await page.evaluate(() => {
    const app = document.querySelector('#quenfold_dev_gradio_fe').__vue_app__
    const store = app.config.globalProperties.$pinia._s.get('useGlobalStore')
    const tab = store.tabList[0]
    tab.panes.push({ type: 'batch-download', name: 'Batch Download / Archive', key: 'batch-e2e' })
    tab.key = 'batch-e2e'
  })
}
