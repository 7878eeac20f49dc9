// Search and compare end to end: the real tlv_api_server with an index over a generated
// library, serving the real bundle to Debian's Chromium. Generating the index with the button,
// tag search into the result grid, substring and regex search with paging, a custom tag that
// survives a rebuild, and the image comparison's drop port, drawer and pane.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { launchBrowser, makePng, newPage, saveScreenshot, startServer, withScreenshotOnFailure, writeTree } from './harness.mjs'

/** Waits for UI reactions (requests, re-renders); generous for slow CI machines. */
const kUiTimeoutMs = 15_000
/** Pictures that match the substring search: more than one server page of 100. */
const kLanternCount = 130

const params = (prompt, model, seed) =>
  `${prompt}\nNegative prompt: blurry\nSteps: 20, Sampler: Euler a, CFG scale: 7, Seed: ${seed}, Size: 16x16, Model: ${model}`

function searchLibrary(root) {
  const png = (prompt, model, seed, rgb) => makePng({ width: 16, height: 16, rgb, text: { parameters: params(prompt, model, seed) } })
  const files = {
    'lib/fox-snow.png': png('a red fox, snow', 'alpha', 1, [220, 60, 40]),
    'lib/fox-forest.png': png('a red fox, forest', 'beta', 2, [40, 160, 60]),
    'lib/wolf-snow.png': png('grey wolf, snow', 'beta', 3, [90, 90, 90]),
    'lib/cat-snow.png': png('a cat, snow', 'alpha', 4, [200, 200, 40]),
    'cmp/a.png': makePng({ width: 96, height: 64, rgb: [230, 30, 30] }),
    'cmp/b.png': makePng({ width: 96, height: 64, rgb: [30, 30, 230] }),
    'intl/Über den Wolken.png': png('clouds over the sea', 'delta', 5, [120, 180, 240]),
  }
  // A copy made outside the app, byte for byte.
  files['copies/a-copy.png'] = files['cmp/a.png']
  for (let i = 0; i < kLanternCount; i++) {
    const n = String(i).padStart(3, '0')
    files[`many/lantern-${n}.png`] = png('paper lantern, night', 'gamma', 100 + i, [i, 100, 200])
  }
  writeTree(root, files)
}

/** Keeps screenshots of what a person sees when TLV_E2E_SCREENSHOTS is set. */
async function shot(page, name) {
  if (process.env.TLV_E2E_SCREENSHOTS) await saveScreenshot(page, `search-${name}`)
}

/** Opens the page and launches `kind` from the start page. */
async function launch(page, server, kind) {
  await page.goto(server.url)
  await page.click(`.launch-item[data-kind="${kind}"]`, { timeout: kUiTimeoutMs })
}

/** The names of the rendered cells inside `root`, in list order. */
function cellNames(page, root) {
  return page.$$eval(`${root} .file-item`, (items) =>
    items
      .sort((a, b) => Number(a.dataset.idx) - Number(b.dataset.idx))
      .map((n) => n.querySelector('.name')?.textContent.trim()),
  )
}

async function waitForCells(page, root, expected) {
  await page
    .waitForFunction(
      ([sel, want]) => {
        const got = [...document.querySelectorAll(`${sel} .file-item .name`)].map((n) => n.textContent.trim()).sort()
        return JSON.stringify(got) === JSON.stringify(want)
      },
      [root, [...expected].sort()],
      { timeout: kUiTimeoutMs },
    )
    .catch(async (e) => {
      throw new Error(`${e.message}\nshown: ${JSON.stringify(await cellNames(page, root))}, wanted ${JSON.stringify(expected)}`)
    })
}

/** Types `typed` into the tag picker `picker` and chooses the option labelled `label`. */
async function pick(page, picker, typed, label) {
  await page.click(`.tag-search ${picker}`)
  await page.keyboard.type(typed)
  await page.locator('.n-base-select-option:visible', { hasText: label }).first().click()
  await page.keyboard.press('Escape')
}

/**
 * Records every request to `endpoint` as it is sent: its body, and `answer`, a promise of the
 * parsed answer (undefined for a failed one).
 */
function recordCalls(page, endpoint) {
  const calls = []
  page.on('request', (req) => {
    if (!req.url().endsWith(endpoint)) return
    // The result header's count goes to the same endpoint.
    if (JSON.parse(req.postData() ?? '{}').count_only) return
    const answer = req.response().then((res) => (res?.ok() ? res.json() : undefined))
    calls.push({ body: JSON.parse(req.postData() ?? '{}'), answer })
  })
  return calls
}

/** Waits until `calls` holds `n` entries. */
async function waitForCalls(calls, n) {
  for (let i = 0; i < kUiTimeoutMs / 100 && calls.length < n; i++) await new Promise((r) => setTimeout(r, 100))
  assert.equal(calls.length, n)
}

/** Starts a drag of `source`, drops it on `target` once the page has reacted to the drag, ends it. */
async function dragOnto(page, source, target) {
  await page.evaluate(
    async ({ source, target }) => {
      const from = document.querySelector(source)
      if (!from) throw new Error(`missing ${source}`)
      const dataTransfer = new DataTransfer()
      const fire = (el, type, extra = {}) =>
        el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer, ...extra }))
      fire(from, 'dragstart')
      // The drop port only shows once a drag has started.
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)))
      const to = document.querySelector(target)
      if (!to) throw new Error(`missing ${target}`)
      const rect = to.getBoundingClientRect()
      const at = { clientX: rect.left + rect.width / 2, clientY: rect.top + rect.height / 2 }
      const over = document.elementFromPoint(at.clientX, at.clientY) ?? to
      fire(over, 'dragenter', at)
      fire(over, 'dragover', at)
      fire(over, 'drop', at)
      fire(from, 'dragend')
    },
    { source, target },
  )
}

describe('search and compare', () => {
  let server
  let browser
  before(async () => {
    server = await startServer({ pictures: searchLibrary })
    const res = await fetch(`${server.origin}/tolvane/db/extra_paths`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ path: server.pictures, type: 'scanned' }),
    })
    assert.equal(res.status, 200, await res.text())
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
  })

  /** Brings the index up to date, so that a test also runs alone; after the first test it has nothing to do. */
  async function indexUpToDate() {
    const res = await fetch(`${server.origin}/tolvane/db/update_image_data`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
    })
    assert.equal(res.status, 200, await res.text())
  }

  // The first test generates the index with the button; the others find it up to date.
  test('generates the index from an empty state with the button', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await launch(page, server, 'tag-search')
      const button = page.locator('.tag-search .index-btn')
      await button.filter({ hasText: 'Generate index for search image' }).waitFor({ timeout: kUiTimeoutMs })
      await page.locator('.generate-hint', { hasText: 'You need to click the button' }).waitFor()
      await button.click()
      await button.filter({ hasText: /^\s*Search\s*$/ }).waitFor({ timeout: 60_000 })
      assert.equal(await page.locator('.generate-hint').count(), 0)
      const groups = await page.$$eval('.tag-search .group', (els) => els.map((el) => el.dataset.type))
      assert.deepEqual(groups.slice(0, 2), ['custom', 'Model'])
      assert.ok(groups.indexOf('size') < groups.indexOf('Sampler'), `size before Sampler: ${groups}`)
      assert.ok(await page.locator('.tag-search .chip[title="snow"]').isVisible())
      await shot(page, 'tag-search')
    })
  })

  test('a tag search opens the result grid in the next column; a second search reuses it', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await indexUpToDate()
      await launch(page, server, 'tag-search')
      await page.locator('.tag-search .index-btn', { hasText: 'Search' }).waitFor({ timeout: kUiTimeoutMs })
      await pick(page, '.and-tags', 'snow', '[pos] snow')
      await pick(page, '.not-tags', 'bet', '[Model] beta')
      await page.click('.tag-search .index-btn')
      await waitForCells(page, '.matched-image-grid', ['fox-snow.png', 'cat-snow.png'])
      const columns = await page.$$eval('[data-tab-idx]', (cols) => cols.map((c) => !!c.querySelector('.matched-image-grid')))
      assert.deepEqual(columns, [false, true], 'the grid opens in the column to the right')
      await shot(page, 'result-grid')

      // A click on the chosen "beta" chip takes it out of Exclude.
      await page.locator('.tag-search .group[data-type="Model"] .chip.kind-not', { hasText: 'beta' }).click()
      await page.click('.tag-search .index-btn')
      await waitForCells(page, '.matched-image-grid', ['fox-snow.png', 'cat-snow.png', 'wolf-snow.png'])
      assert.equal(await page.locator('.matched-image-grid').count(), 1)

      // The results are a file list: the preview with its panel, which holds the derived tags
      // the cells leave out.
      const grid = page.locator('.matched-image-grid')
      const first = (await cellNames(page, '.matched-image-grid'))[0]
      await grid.locator('.file-item[data-idx="0"] img').click()
      const panel = page.locator('.tlv-fullscreen-panel')
      await panel.locator(`td:text-is("${first}")`).waitFor({ timeout: kUiTimeoutMs })
      await panel.locator('.geninfo', { hasText: 'snow' }).waitFor()
      await page.keyboard.press('ArrowRight')
      await panel.locator(`td:text-is("${(await cellNames(page, '.matched-image-grid'))[1]}")`).waitFor()
      await page.keyboard.press('Escape')
      await panel.waitFor({ state: 'detached', timeout: kUiTimeoutMs })
    })
  })

  test('a search opened from a folder pane searches that folder at once', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await indexUpToDate()
      const lib = ['fox-snow.png', 'fox-forest.png', 'wolf-snow.png', 'cat-snow.png']
      for (const [label, results] of [
        ['Image Search', '.matched-image-grid'],
        ['Fuzzy search', '.substr-search'],
      ]) {
        const q = new URLSearchParams({ action: 'open', path: path.join(server.pictures, 'lib') })
        await page.goto(`${server.url}?${q}`)
        // The folder's own pictures, not a parent listed on the way (whose sub-folders add the
        // Walk link beside Search, moving it from under the pointer once the folder shows).
        await page.locator('.stack-view .file-item .name:text-is("fox-snow.png")').waitFor({ timeout: kUiTimeoutMs })
        await page.locator('.location-bar .link', { hasText: /^Search$/ }).hover()
        await page.locator('.n-dropdown-option:visible', { hasText: label }).click()
        await waitForCells(page, results, lib)
      }
    })
  })

  test('substring and regex searches find their pictures and page on with the values they started with', async (t) => {
    const page = await newPage(browser)
    const calls = recordCalls(page, '/db/search_by_substr')
    await withScreenshotOnFailure(t, page, async () => {
      await indexUpToDate()
      await launch(page, server, 'fuzzy-search')
      const input = page.locator('.substr-search .search-text input')
      await input.fill('LANTERN')
      await input.press('Enter')
      await page.locator('.substr-search .file-item').first().waitFor({ timeout: kUiTimeoutMs })
      await shot(page, 'substring-search')
      await waitForCalls(calls, 1)
      const options = { case_sensitive: false, search_in: 'everything' }
      assert.deepEqual(calls[0].body, { cursor: '', regexp: '', surstr: 'LANTERN', folder_paths: [], ...options })
      const firstPage = await calls[0].answer
      assert.equal(firstPage.files.length, 100)
      assert.equal(firstPage.cursor.has_next, true)

      // Typed after the search: the next page still belongs to the search that ran.
      await input.fill('fox')
      await page.locator('.substr-search .file-list').evaluate((el) => (el.scrollTop = el.scrollHeight))
      await waitForCalls(calls, 2)
      assert.equal(calls[1].body.surstr, 'LANTERN')
      assert.equal(calls[1].body.cursor, firstPage.cursor.next_cursor)
      const secondPage = await calls[1].answer
      const found = [...firstPage.files, ...secondPage.files].map((f) => f.name)
      const expected = Array.from({ length: kLanternCount }, (_, i) => `lantern-${String(i).padStart(3, '0')}.png`)
      assert.deepEqual([...found].sort(), expected)
      assert.equal(secondPage.cursor.has_next, false)

      // The regex flag: the expression goes in `regexp`, over the file names too.
      await page.click('.substr-search .regex-toggle')
      await input.fill('lantern-01[0-4]\\.png$')
      await input.press('Enter')
      await waitForCells(page, '.substr-search', ['lantern-010.png', 'lantern-011.png', 'lantern-012.png', 'lantern-013.png', 'lantern-014.png'])
      assert.deepEqual(calls.at(-1).body, { cursor: '', regexp: 'lantern-01[0-4]\\.png$', surstr: '', folder_paths: [], ...options })

      // Nothing found: the pane says so.
      await input.fill('no-such-picture-[xyz]{9}')
      await input.press('Enter')
      await page.locator('.substr-search .no-results', { hasText: 'Nothing was found' }).waitFor({ timeout: kUiTimeoutMs })
      assert.equal(await page.locator('.substr-search .file-item').count(), 0)
    })
  })

  test('a mixed query shows the kind of each tag on its chip and in its picker, and the result header its words and count', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await indexUpToDate()
      await launch(page, server, 'tag-search')
      await page.locator('.tag-search .index-btn', { hasText: 'Search' }).waitFor({ timeout: kUiTimeoutMs })
      await pick(page, '.and-tags', 'snow', '[pos] snow')
      await pick(page, '.or-tags', 'alph', '[Model] alpha')
      await pick(page, '.or-tags', 'bet', '[Model] beta')
      await pick(page, '.not-tags', 'grey', '[pos] grey wolf')
      const kindOf = (type, name) =>
        page.locator(`.tag-search .group[data-type="${type}"] .chip`, { has: page.locator(`.chip-label:text-is("${name}")`) }).getAttribute('data-kind')
      assert.deepEqual(
        [await kindOf('pos', 'snow'), await kindOf('Model', 'alpha'), await kindOf('Model', 'beta'), await kindOf('pos', 'grey wolf')],
        ['and', 'or', 'or', 'not'],
      )
      const signs = await page.$$eval('.tag-search .chip.selected .sign', (els) => [...new Set(els.map((e) => e.textContent))].sort())
      assert.deepEqual(signs, ['−', '∨', '✓'].sort())
      for (const [picker, kind] of [['.and-tags', 'and'], ['.or-tags', 'or'], ['.not-tags', 'not']]) {
        const kinds = await page.$$eval(`.tag-search ${picker} .picked`, (els) => els.map((e) => e.dataset.kind))
        assert.ok(kinds.length > 0 && kinds.every((k) => k === kind), `${picker}: ${kinds}`)
      }
      // Exact, any and exclude are drawn in different colours.
      const colours = await page.$$eval('.tag-search .chip.selected', (els) => new Set(els.map((e) => getComputedStyle(e).color + getComputedStyle(e).backgroundColor)).size)
      assert.equal(colours, 3)
      await shot(page, 'mixed-query')

      await page.click('.tag-search .index-btn')
      await waitForCells(page, '.matched-image-grid', ['fox-snow.png', 'cat-snow.png'])
      const header = page.locator('.matched-image-grid .result-header')
      await header.locator('.total', { hasText: 'Pictures: 2' }).waitFor({ timeout: kUiTimeoutMs })
      assert.equal(await header.locator('.query').textContent(), 'Exact Match: snow · Match Any: alpha, beta · Exclude: grey wolf')
      await page.locator('.matched-image-grid .file-item[data-idx="0"]').click({ modifiers: ['Control'] })
      await header.locator('.selected', { hasText: 'Selected: 1' }).waitFor({ timeout: kUiTimeoutMs })
      await shot(page, 'result-header')
    })
  })

  test('"über" finds "Über"; with the letter-case option it does not', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await indexUpToDate()
      await launch(page, server, 'fuzzy-search')
      const input = page.locator('.substr-search .search-text input')
      await input.fill('über')
      await input.press('Enter')
      await waitForCells(page, '.substr-search', ['Über den Wolken.png'])
      await page.locator('.substr-search .result-header .total', { hasText: 'Pictures: 1' }).waitFor({ timeout: kUiTimeoutMs })
      await page.click('.substr-search .case-toggle')
      await input.press('Enter')
      await page.locator('.substr-search .no-results').waitFor({ timeout: kUiTimeoutMs })
    })
  })

  test('a copy made outside the app is listed in the duplicates view with both paths', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await indexUpToDate()
      await launch(page, server, 'duplicates')
      const group = page.locator('.duplicates-view .group').first()
      await group.waitFor({ timeout: kUiTimeoutMs })
      const paths = await group.locator('.path').allTextContents()
      assert.deepEqual(paths.sort(), [path.join(server.pictures, 'cmp/a.png'), path.join(server.pictures, 'copies/a-copy.png')].sort())
      assert.equal(await page.locator('.duplicates-view .group').count(), 1)
      await page.waitForFunction(() => [...document.querySelectorAll('.duplicates-view img')].every((i) => i.complete))
      await shot(page, 'duplicates')
    })
  })

  test('a custom tag is created, put on a picture from its menu, found by tag search, and survives a rebuild', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await indexUpToDate()
      await launch(page, server, 'tag-search')
      const custom = page.locator('.tag-search .group[data-type="custom"]')
      await custom.locator('.add-chip').click({ timeout: kUiTimeoutMs })
      await custom.locator('.add-submit', { hasText: 'Cancel' }).waitFor()
      await custom.locator('.new-tag-name input').fill('keeper')
      await custom.locator('.add-submit', { hasText: 'Submit' }).click()
      await custom.locator('.chip[title="keeper"]').waitFor({ timeout: kUiTimeoutMs })
      // The first custom chip ("like") has no remove control; the new one has.
      assert.equal(await custom.locator('.chip').first().locator('.remove').count(), 0)
      assert.equal(await custom.locator('.chip[title="keeper"] .remove').count(), 1)

      // Submitting the same name again changes nothing.
      await custom.locator('.add-chip').click()
      await custom.locator('.new-tag-name input').fill('keeper')
      await custom.locator('.add-submit').click()
      await page.locator('.n-message', { hasText: 'Already exists' }).waitFor({ timeout: kUiTimeoutMs })
      assert.equal(await custom.locator('.chip[title="keeper"]').count(), 1)

      // Put it on a picture from the item menu of a folder pane.
      const q = new URLSearchParams({ action: 'open', path: path.join(server.pictures, 'lib') })
      await page.goto(`${server.url}?${q}`)
      const cell = page.locator('.stack-view .file-item', { has: page.locator('.name', { hasText: 'wolf-snow.png' }) })
      await cell.click({ button: 'right', timeout: kUiTimeoutMs })
      await page.locator('.n-dropdown-option', { hasText: 'Toggle Tag Selection' }).hover()
      await page.locator('.n-dropdown-option-body__label:text-is("keeper")').click()
      await page.locator('.n-message', { hasText: 'Tag "keeper" has been added to this image' }).waitFor({ timeout: kUiTimeoutMs })

      const searchKeeper = async () => {
        await launch(page, server, 'tag-search')
        await page.click('.tag-search .group[data-type="custom"] .chip[title="keeper"]', { timeout: kUiTimeoutMs })
        await page.click('.tag-search .index-btn')
        await waitForCells(page, '.matched-image-grid', ['wolf-snow.png'])
      }
      await searchKeeper()

      const res = await fetch(`${server.origin}/tolvane/db/rebuild_index`, { method: 'POST' })
      assert.equal(res.status, 200)
      await searchKeeper()
    })
  })

  test('two pictures dropped on the drop port open the drawer and a comparison pane', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      const q = new URLSearchParams({ action: 'open', path: path.join(server.pictures, 'cmp') })
      await page.goto(`${server.url}?${q}`)
      const cell = (name) => `.stack-view .file-item[data-idx]:has(.name:text-is("${name}"))`
      await page.locator('.stack-view .file-item').first().waitFor({ timeout: kUiTimeoutMs })
      const port = page.locator('.dragging-port')
      assert.equal(await port.isVisible(), false, 'hidden until something is dragged')
      const cellSel = async (name) =>
        `.stack-view .file-item[data-idx="${await page.locator(cell(name)).getAttribute('data-idx')}"]`
      await dragOnto(page, await cellSel('a.png'), '.dragging-port .drop-area.left')
      await dragOnto(page, await cellSel('b.png'), '.dragging-port .drop-area.right')
      await port.locator('.drop-area.right img').waitFor({ timeout: kUiTimeoutMs })
      assert.ok(await port.isVisible(), 'stays up while a side holds a picture')
      await page.waitForTimeout(600)
      await shot(page, 'drop-port')

      await port.locator('.confirm').click()
      const drawer = page.locator('.img-sli-drawer .img-sli-compare')
      await drawer.locator('.img-sli-side.right img').waitFor({ timeout: kUiTimeoutMs })
      await page.waitForTimeout(600)
      await shot(page, 'comparison-drawer')
      await page.locator('.img-sli-drawer .drawer-footer .fullscreen').click()
      await page.waitForFunction(() => document.fullscreenElement?.classList.contains('img-sli-compare'), null, {
        timeout: kUiTimeoutMs,
      })
      await page.evaluate(() => document.exitFullscreen())
      await page.locator('.img-sli-drawer .drawer-footer .close').click()
      await drawer.waitFor({ state: 'detached', timeout: kUiTimeoutMs })

      await port.locator('.confirm-new-tab').click()
      await page
        .locator('[data-tab-idx="0"] .n-tabs-tab--active', { hasText: 'Image Comparison ( a.png vs b.png)' })
        .waitFor({ timeout: kUiTimeoutMs })
      await page.locator('.img-sli-page-pane .img-sli-side.left img').waitFor({ timeout: kUiTimeoutMs })
      await port.waitFor({ state: 'hidden', timeout: kUiTimeoutMs })

      // The divider moved to 70 %: both pictures stay the same size in the same place.
      const pane = page.locator('.img-sli-page-pane')
      const box = await pane.boundingBox()
      const splitter = await pane.locator('.splitpanes__splitter').boundingBox()
      await page.mouse.move(splitter.x + splitter.width / 2, splitter.y + splitter.height / 2)
      await page.mouse.down()
      await page.mouse.move(box.x + box.width * 0.7, splitter.y + splitter.height / 2, { steps: 8 })
      await page.mouse.up()
      const rects = await pane.locator('.img-sli-side img').evaluateAll((imgs) =>
        imgs.map((img) => {
          const r = img.getBoundingClientRect()
          return { x: r.x, y: r.y, width: r.width, height: r.height }
        }),
      )
      const leftPane = await pane.locator('.img-sli-side.left').boundingBox()
      assert.ok(Math.abs(leftPane.width / box.width - 0.7) < 0.02, `left pane at ${leftPane.width / box.width}`)
      for (const key of ['x', 'y', 'width', 'height']) {
        assert.ok(Math.abs(rects[0][key] - rects[1][key]) <= 1, `${key}: ${JSON.stringify(rects)}`)
      }
      await shot(page, 'comparison-pane')
    })
  })
})
