// The app shell when things go wrong, end to end: the real tlv_api_server killed under the
// page and started again on the same port (one banner, then none), thumbnails that got no answer
// (the banner, then the pictures once it clears), the entry page in the dark theme before the app
// has started, and a folder named on the server's command line, which the start page cannot remove.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { launchBrowser, makePng, makeTempDir, newPage, repoRoot, saveScreenshot, withScreenshotOnFailure, writeTree } from './harness.mjs'

/** Waits for UI reactions (requests, re-renders); generous for slow CI machines. */
const kUiTimeoutMs = 15_000
/** The banner's retries double from 1 s; a server back within a second or two is seen within this. */
const kReconnectMs = 20_000

async function shot(page, name) {
  if (process.env.TLV_E2E_SCREENSHOTS) await saveScreenshot(page, `states-${name}`)
}

/**
 * tlv_api_server on `port` (0: any) with its data in `base`; resolves with the port once it
 * listens. Unlike the harness's server it can be killed and started again on the same port.
 */
async function runServer(base, port = 0, extraArgs = []) {
  const bin = path.resolve(repoRoot, process.env.TLV_SERVER_BIN ?? path.join('build', 'bin', 'tlv_api_server'))
  const home = path.join(base, 'home')
  fs.mkdirSync(home, { recursive: true })
  const child = spawn(bin, ['--port', String(port), '--data_dir', path.join(base, 'data'), ...extraArgs], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share') },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let log = ''
  const listening = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${log}`)), kUiTimeoutMs)
    child.stdout.on('data', (chunk) => {
      log += chunk.toString()
      const m = log.match(/listening on http:\/\/127\.0\.0\.1:(\d+)\/tolvane/)
      if (m) {
        clearTimeout(timer)
        resolve(Number(m[1]))
      }
    })
    child.stderr.on('data', (chunk) => (log += chunk.toString()))
    child.on('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`server exited with ${code}:\n${log}`))
    })
  })
  return {
    port: listening,
    url: `http://127.0.0.1:${listening}/tolvane/`,
    async kill() {
      if (child.exitCode !== null || child.signalCode !== null) return
      const exited = new Promise((resolve) => child.once('exit', resolve))
      child.kill('SIGKILL')
      await exited
    },
  }
}

describe('app states', () => {
  let browser
  const bases = []
  const servers = []
  before(async () => {
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    for (const s of servers) await s.kill()
    for (const b of bases) fs.rmSync(b, { recursive: true, force: true })
  })

  test('a server killed under the page raises one banner instead of a message per action, and it clears when the server is back', async (t) => {
    const base = makeTempDir()
    bases.push(base)
    const first = await runServer(base)
    servers.push(first)
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await page.goto(first.url)
      await page.click('.launch-item[data-kind="tag-search"]', { timeout: kUiTimeoutMs })
      await page.locator('.tag-search .index-btn').waitFor({ timeout: kUiTimeoutMs })
      // Every banner that ever comes up, counted as the page inserts it.
      await page.evaluate(() => {
        window.bannersShown = 0
        new MutationObserver((records) => {
          for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains('connection-banner')) window.bannersShown++
        }).observe(document.body, { childList: true, subtree: true })
      })
      await first.kill()

      // Actions that reach the server while it is gone: coming back to the window (which asks
      // the server several things at once), and the index button.
      await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')))
      const banner = page.locator('.connection-banner')
      await banner.waitFor({ timeout: kUiTimeoutMs })
      assert.equal(await banner.textContent().then((s) => s.trim()), 'Connection to the server lost - retrying')
      const failed = page.waitForEvent('requestfailed', { predicate: (r) => r.url().includes('/db/'), timeout: kUiTimeoutMs })
      await page.click('.tag-search .index-btn')
      await failed
      assert.equal(await page.locator('.n-message').count(), 0, 'no message per failed call')
      await shot(page, 'banner')

      const again = await runServer(base, first.port)
      servers.push(again)
      await banner.waitFor({ state: 'detached', timeout: kReconnectMs })
      assert.equal(await page.evaluate(() => window.bannersShown), 1)
      assert.equal(await page.locator('.n-message').count(), 0)
    })
  })

  test('thumbnails that got no answer raise the banner and load once the server answers again', async (t) => {
    const base = makeTempDir()
    bases.push(base)
    const folder = path.join(base, 'pictures')
    writeTree(folder, { 'a.png': makePng({ rgb: [200, 40, 40] }), 'b.png': makePng({ rgb: [40, 200, 40] }) })
    const server = await runServer(base, 0, ['--extra_paths', folder])
    servers.push(server)
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      // The server stops answering the thumbnails and the banner's probe (the listing still
      // works, so the cells are there to ask).
      const gone = (route) => route.abort('connectionrefused')
      const thumbnails = /\/image-thumbnail\?/
      const probe = /\/db\/update_progress/
      await page.route(thumbnails, gone)
      await page.route(probe, gone)
      await page.goto(server.url)
      await page.click(`.quick-move-card .folder-item[title="${folder}"]`, { timeout: kUiTimeoutMs })
      await page.locator('.stack-view .placeholder.failed').first().waitFor({ timeout: kUiTimeoutMs })
      // Nothing but the thumbnails failed: they are what raises the banner.
      const banner = page.locator('.connection-banner')
      await banner.waitFor({ timeout: kUiTimeoutMs })
      await shot(page, 'grey-thumbnails')

      await page.unroute(thumbnails, gone)
      await page.unroute(probe, gone)
      await banner.waitFor({ state: 'detached', timeout: kReconnectMs })
      await page.waitForFunction(
        () => {
          const cells = [...document.querySelectorAll('.stack-view .file-item')]
          return cells.length === 2 && cells.every((c) => c.querySelector('img')?.src.startsWith('blob:'))
        },
        null,
        { timeout: kUiTimeoutMs },
      )
    })
    await page.context().close()
  })

  test('the page before the app has started is dark when the system or the page asks for dark', async (t) => {
    const base = makeTempDir()
    bases.push(base)
    const server = await runServer(base)
    servers.push(server)
    const white = 'rgb(255, 255, 255)'
    const dark = 'rgb(16, 16, 20)'
    for (const [colorScheme, query, want] of [
      ['dark', '', dark],
      ['light', '', white],
      ['light', '?theme=dark', dark],
    ]) {
      const page = await newPage(browser)
      await withScreenshotOnFailure(t, page, async () => {
        await page.emulateMedia({ colorScheme })
        // The app's code never arrives, so what shows is the entry page alone.
        await page.route('**/*.js', (route) => route.abort())
        await page.goto(`${server.url}${query}`, { waitUntil: 'domcontentloaded' })
        const background = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor)
        assert.equal(background, want, `${colorScheme} ${query}`)
        if (process.env.TLV_E2E_SCREENSHOTS && want === dark) {
          await page.locator('.boot-failure').waitFor({ state: 'visible', timeout: kUiTimeoutMs })
          await shot(page, `boot-${colorScheme}${query ? '-query' : ''}`)
        }
      })
      await page.context().close()
    }
  })

  test('a folder named on the command line shows its Remove disabled, with the reason', async (t) => {
    const base = makeTempDir()
    bases.push(base)
    const folder = path.join(base, 'given')
    writeTree(folder, { 'a.png': makePng() })
    const server = await runServer(base, 0, ['--extra_paths', folder])
    servers.push(server)
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await page.goto(server.url)
      const entry = page.locator(`.quick-move-card .folder-item[title="${folder}"]`)
      await entry.waitFor({ timeout: kUiTimeoutMs })
      const remove = entry.locator('.remove')
      assert.equal(await remove.getAttribute('aria-disabled'), 'true')
      assert.match(await remove.getAttribute('title'), /command line/)
      assert.equal(await entry.locator('a.remove').count(), 0)
      await shot(page, 'command-line-folder')
    })
  })
})
