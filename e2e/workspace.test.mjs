// The UI foundation end to end: the real server serving the real bundle to Chromium. Boot,
// the tab bar, dragging a tab into a new column, persisted settings across a reload, the
// server-key prompt and the URL action.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import {
  htmlDrag,
  launchBrowser,
  makePng,
  makeTempDir,
  newPage,
  startServer,
  withScreenshotOnFailure,
  writeTree,
} from './harness.mjs'

/** Waits for UI reactions (requests, re-renders); generous for slow CI machines. */
const kUiTimeoutMs = 10_000

const tabHeaders = '.n-tabs-tab[data-name]:not([data-name="__addable"])'

/** The tab titles of every column, left to right. */
function columnTitles(page) {
  return page.$$eval('[data-tab-idx]', (cols) =>
    cols.map((col) =>
      Array.from(col.querySelectorAll('.n-tabs-tab[data-name]:not([data-name="__addable"])')).map((el) =>
        el.textContent.trim(),
      ),
    ),
  )
}

async function storedSettings(page) {
  return page.evaluate(() => JSON.parse(localStorage.getItem('useGlobalStore') ?? 'null'))
}

let browser
before(async () => {
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
})

describe('workspace against the real server', () => {
  let server
  before(async () => {
    server = await startServer()
  })
  after(async () => {
    await server?.stop()
  })

  it('boots: loads /global_setting and shows one start page', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      const settingLoaded = page.waitForResponse((r) => r.url().endsWith('/tolvane/global_setting') && r.ok())
      await page.goto(server.url)
      await settingLoaded
      await page.locator(tabHeaders).first().waitFor({ timeout: kUiTimeoutMs })
      assert.deepEqual(await columnTitles(page), [['Empty start page']])
      assert.equal(await page.locator('.n-tabs-tab--active').count(), 1)
      assert.equal(await page.title(), 'Tolvane')
    })
    await page.context().close()
  })

  it('adds, closes and drags tabs into a new column', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await page.goto(server.url)
      await page.locator(tabHeaders).first().waitFor({ timeout: kUiTimeoutMs })
      const add = page.locator('.n-tabs-tab--addable')
      await add.click()
      await add.click()
      assert.deepEqual(await columnTitles(page), [['Empty start page', 'Empty start page', 'Empty start page']])
      const height = await page.locator('.n-tabs-nav').first().evaluate((el) => el.getBoundingClientRect().height)
      assert.equal(Math.round(height), 40)

      // closing the active third tab activates the second
      const active = () => page.locator('.n-tabs-tab--active').getAttribute('data-name')
      const names = await page.locator(tabHeaders).evaluateAll((els) => els.map((el) => el.dataset.name))
      assert.equal(await active(), names[2])
      await page.locator(`${tabHeaders}[data-name="${names[2]}"] .n-tabs-tab__close`).click()
      assert.equal((await columnTitles(page))[0].length, 2)
      assert.equal(await active(), names[1])

      // the second tab dropped on the column's right strip opens a second column
      await htmlDrag(page, `${tabHeaders}[data-name="${names[1]}"]`, '[data-tab-idx="0"]', { xFraction: 0.97 })
      await page.waitForFunction(() => document.querySelectorAll('[data-tab-idx]').length === 2, null, {
        timeout: kUiTimeoutMs,
      })
      assert.deepEqual(await columnTitles(page), [['Empty start page'], ['Empty start page']])
      // the split view shares the width equally once its resize transition is over
      await page.waitForFunction(
        () => {
          const [a, b] = Array.from(document.querySelectorAll('.splitpanes__pane'), (el) => el.getBoundingClientRect().width)
          return Math.abs(a - b) < 4
        },
        null,
        { timeout: kUiTimeoutMs },
      )

      // and back onto the first column's area: the emptied column goes away
      await htmlDrag(page, `[data-tab-idx="1"] ${tabHeaders}`, '[data-tab-idx="0"]', { xFraction: 0.4 })
      await page.waitForFunction(() => document.querySelectorAll('[data-tab-idx]').length === 1, null, {
        timeout: kUiTimeoutMs,
      })
      assert.deepEqual(await columnTitles(page), [['Empty start page', 'Empty start page']])
      assert.equal(await active(), names[1])

      // closing everything leaves one fresh start page
      await page.locator(`${tabHeaders} .n-tabs-tab__close`).first().click()
      await page.locator(`${tabHeaders} .n-tabs-tab__close`).first().click()
      assert.deepEqual(await columnTitles(page), [['Empty start page']])
      assert.ok(!(await active()).startsWith(names[0]))
    })
    await page.context().close()
  })

  it('widens the column right of a double-clicked splitter to the full width', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await page.goto(server.url)
      await page.locator(tabHeaders).first().waitFor({ timeout: kUiTimeoutMs })
      await page.locator('.n-tabs-tab--addable').click()
      const second = await page.locator(tabHeaders).nth(1).getAttribute('data-name')
      await htmlDrag(page, `${tabHeaders}[data-name="${second}"]`, '[data-tab-idx="0"]', { xFraction: 0.97 })
      await page.waitForFunction(() => document.querySelectorAll('[data-tab-idx]').length === 2, null, {
        timeout: kUiTimeoutMs,
      })
      await page.locator('.splitpanes__splitter').dblclick()
      await page.waitForFunction(
        () => {
          const [a, b] = Array.from(document.querySelectorAll('.splitpanes__pane'), (el) => el.getBoundingClientRect().width)
          return a < 2 && b > window.innerWidth - 20
        },
        null,
        { timeout: kUiTimeoutMs },
      )
    })
    await page.context().close()
  })

  it('restores persisted settings and the previous workspace after a reload', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await page.goto(server.url)
      await page.locator(tabHeaders).first().waitFor({ timeout: kUiTimeoutMs })
      await page.locator('.n-tabs-tab--addable').click()
      await page.waitForFunction(
        () => JSON.parse(localStorage.getItem('useGlobalStore') ?? '{}').tabListHistoryRecord?.[0]?.tabs[0]?.panes.length === 2,
        null,
        { timeout: kUiTimeoutMs },
      )
      // a setting changed elsewhere (as the settings page would) is written with the others
      await page.evaluate(() => {
        const item = JSON.parse(localStorage.getItem('useGlobalStore'))
        localStorage.setItem('useGlobalStore', JSON.stringify({ ...item, lang: 'de', defaultGridCellWidth: 320 }))
      })
      await page.reload()
      await page.locator(tabHeaders).first().waitFor({ timeout: kUiTimeoutMs })
      assert.deepEqual(await columnTitles(page), [['Leere Startseite']])
      const stored = await storedSettings(page)
      assert.equal(stored.lang, 'de')
      assert.equal(stored.defaultGridCellWidth, 320)
      assert.equal(stored.tabListHistoryRecord.length, 2)
      assert.deepEqual(
        stored.tabListHistoryRecord[1].tabs[0].panes.map((p) => p.name),
        ['Empty start page', 'Empty start page'],
      )
      // new pane keys stay clear of the restored ones
      const restoredKeys = stored.tabListHistoryRecord[1].tabs[0].panes.map((p) => p.key)
      const currentKey = stored.tabListHistoryRecord[0].tabs[0].panes[0].key
      assert.ok(!restoredKeys.includes(currentKey), `${currentKey} not in ${restoredKeys}`)
    })
    await page.context().close()
  })

  it('opens the folder of ?action=open&path=... and strips the parameters', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      const folder = path.join(server.pictures, 'txt2img')
      const listing = page.waitForResponse(
        (r) => r.url().includes('/tolvane/files?') && decodeURIComponent(r.url()).includes(folder),
        { timeout: kUiTimeoutMs },
      )
      await page.goto(`${server.url}?action=open&path=${encodeURIComponent(folder)}&keep=1`)
      await page.waitForFunction(() => !location.search.includes('action='), null, { timeout: kUiTimeoutMs })
      assert.equal(new URL(page.url()).search, '?keep=1')
      await listing
      const tabs = await page.locator(tabHeaders).evaluateAll((els) => els.map((el) => el.dataset.name))
      assert.equal(tabs.length, 2)
      assert.equal(await page.locator('.n-tabs-tab--active').getAttribute('data-name'), tabs[0])
      assert.deepEqual((await columnTitles(page))[0].slice(1), ['Empty start page'])
    })
    await page.context().close()
  })
})

describe('server reading a web UI installation', () => {
  let server
  let webUi
  before(async () => {
    webUi = makeTempDir('tlv-e2e-webui-')
    writeTree(webUi, {
      'config.json': JSON.stringify({ outdir_txt2img_samples: 'outputs/txt2img-images', outdir_save: 'log/images' }),
      'outputs/txt2img-images/2024-01-01/00001-1.png': makePng(),
    })
    server = await startServer({ args: ['--sd_webui_dir', webUi] })
  })
  after(async () => {
    await server?.stop()
    fs.rmSync(webUi, { recursive: true, force: true })
  })

  it('opens ?action=open&path=txt2img&walk=1 as the configured folder in walk mode', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      const folder = path.join(webUi, 'outputs', 'txt2img-images')
      const listing = page.waitForResponse(
        (r) => r.url().includes('/tolvane/files?') && decodeURIComponent(r.url()).includes(folder),
        { timeout: kUiTimeoutMs },
      )
      await page.goto(`${server.url}?action=open&path=txt2img&walk=1`)
      await page.waitForFunction(() => location.search === '', null, { timeout: kUiTimeoutMs })
      await listing
      const pane = await page.evaluate(() => {
        const item = JSON.parse(localStorage.getItem('useGlobalStore'))
        return item.tabListHistoryRecord[0].tabs[0].panes[0]
      })
      assert.equal(pane.type, 'local')
      // the pane carries the setting as configured; the folder pane resolves it against sd_cwd
      assert.equal(pane.path, 'outputs/txt2img-images')
      assert.equal(pane.walkModePath, pane.path)
      assert.equal(await page.locator(tabHeaders).count(), 2)
    })
    await page.context().close()
  })
})

describe('server with a key', () => {
  const key = 'correct horse'
  let server
  before(async () => {
    server = await startServer({ env: { TLV_SECRET_KEY: key } })
  })
  after(async () => {
    await server?.stop()
  })

  it('asks for the key, and after the right one the page works', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await page.goto(server.url)
      const prompt = page.locator('.n-dialog', {
        hasText: 'The server has configured a key. You must provide the same key to continue using it.',
      })
      await prompt.waitFor({ timeout: kUiTimeoutMs })
      await prompt.locator('input').fill(key)
      const reloaded = page.waitForEvent('load', { timeout: kUiTimeoutMs })
      const setting = page.waitForResponse((r) => r.url().endsWith('/tolvane/global_setting'), {
        timeout: kUiTimeoutMs,
      })
      // Enter confirms the one field, as the button does.
      await prompt.locator('input').press('Enter')
      await reloaded
      const cookies = await page.context().cookies()
      const expected = createHash('sha256').update(`${key}_quorex`).digest('hex')
      assert.equal(cookies.find((c) => c.name === 'TLV_S')?.value, expected)
      assert.equal((await setting).status(), 200)
      await page.locator(tabHeaders).first().waitFor({ timeout: kUiTimeoutMs })
      await page.waitForTimeout(300)
      assert.equal(await page.locator('.n-dialog').count(), 0)
    })
    await page.context().close()
  })
})

// Keep the artifacts folder out of the way when nothing failed.
after(() => {
  const dir = path.join(path.dirname(new URL(import.meta.url).pathname), 'artifacts')
  if (fs.existsSync(dir) && fs.readdirSync(dir).length === 0) fs.rmdirSync(dir)
})
