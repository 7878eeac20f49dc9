// A long folder listing read as it arrives: the grid draws from its first part while the rest is
// held back, keeps the selection and the keyboard focus when the rest comes, and a listing that
// breaks off shows an error instead of a part passed off as the folder. A proxy in front of the
// real server holds the listing at a point the test releases.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { launchBrowser, makePng, newPage, startServer, withScreenshotOnFailure } from './harness.mjs'

const kUiTimeoutMs = 10_000
const kBigCount = 3000
/** Entries of the big folder's listing let through before the hold. */
const kFirstPartEntries = 60

function bigFolder(root) {
  const dir = path.join(root, 'big')
  fs.mkdirSync(dir)
  const png = makePng({ width: 8, height: 8 })
  for (let i = 0; i < kBigCount; i++) fs.writeFileSync(path.join(dir, `${String(i).padStart(4, '0')}.png`), png)
  fs.writeFileSync(path.join(root, 'small.png'), png)
}

/**
 * Forwards everything to `origin`; the big folder's listing is sent up to its first entries,
 * then held until `release()` (or, with `breakOff`, cut there by closing the connection).
 */
async function startHoldingProxy(origin) {
  let releaseHeld = () => {}
  const proxy = {
    breakOff: false,
    /** Resolves when a listing of the big folder has sent its first part and waits. */
    held: undefined,
    release: () => releaseHeld(),
  }
  let noteHeld
  const resetHold = () => {
    proxy.held = new Promise((resolve) => (noteHeld = resolve))
  }
  resetHold()
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, origin)
    const isBigListing = url.pathname.endsWith('/files') && url.searchParams.get('folder_path')?.endsWith('/big')
    // The page's own origin, as the server sees it when the page comes from it directly.
    const headers = { ...req.headers, host: new URL(origin).host }
    if (headers.origin) headers.origin = origin
    if (headers.referer) headers.referer = headers.referer.replace(/^http:\/\/[^/]+/, origin)
    // Uncompressed upstream, so the cut falls between entries the page can read.
    if (isBigListing) delete headers['accept-encoding']
    const upstream = http.request(url, { method: req.method, headers }, (up) => {
      if (!isBigListing || up.statusCode !== 200) {
        res.writeHead(up.statusCode, up.headers)
        up.pipe(res)
        return
      }
      const chunks = []
      up.on('data', (c) => chunks.push(c))
      up.on('end', () => {
        const body = Buffer.concat(chunks)
        let cut = 0
        for (let i = 0; i <= kFirstPartEntries; i++) cut = body.indexOf('{"name"', cut + 1)
        const outHeaders = { ...up.headers }
        delete outHeaders['content-length']
        res.writeHead(200, outHeaders)
        res.write(body.subarray(0, cut))
        releaseHeld = () => {
          releaseHeld = () => {}
          if (proxy.breakOff) res.destroy()
          else res.end(body.subarray(cut))
          resetHold()
        }
        noteHeld()
      })
    })
    upstream.on('error', () => res.destroy())
    req.pipe(upstream)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  proxy.url = `http://127.0.0.1:${server.address().port}/tolvane/`
  proxy.close = () => new Promise((resolve) => server.close(resolve))
  return proxy
}

const cellNames = (page) =>
  page.$$eval('.stack-view .file-item', (cells) =>
    cells
      .sort((x, y) => Number(x.dataset.idx) - Number(y.dataset.idx))
      .map((c) => c.querySelector('.name')?.textContent.trim()),
  )

let server
let proxy
let browser

before(async () => {
  server = await startServer({ pictures: bigFolder })
  proxy = await startHoldingProxy(server.origin)
  browser = await launchBrowser()
})

after(async () => {
  proxy?.release()
  await browser?.close()
  await proxy?.close()
  await server?.stop()
})

async function openPictures(page) {
  await page.goto(`${proxy.url}?${new URLSearchParams({ action: 'open', path: server.pictures })}`)
  await page.waitForSelector('.file-item:has(.name:text-is("big"))', { timeout: kUiTimeoutMs })
}

describe('a long listing', () => {
  test('shows its first part before the rest arrives, and keeps selection and focus when it does', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await openPictures(page)
      proxy.breakOff = false
      const held = proxy.held
      await page.click('.file-item:has(.name:text-is("big"))')
      await held
      // The listing is held: what shows came from its first part, with the hint that more comes.
      await page.waitForSelector('.listing-arriving', { timeout: kUiTimeoutMs })
      await page.waitForSelector('.file-item:has(.name:text-matches("^[0-9]{4}[.]png$"))', { timeout: kUiTimeoutMs })
      const firstNames = await cellNames(page)
      assert.ok(firstNames.length > 0 && firstNames.length <= kFirstPartEntries, `${firstNames.length} cells`)
      if (process.env.TLV_E2E_SCREENSHOTS) await page.screenshot({ path: path.join('e2e', 'artifacts', 'listing-arriving.png') })

      // Select and focus a cell while the rest is still held back.
      const picked = firstNames[3]
      const pickedCell = page.locator(`.file-item:has(.name:text-is("${picked}"))`)
      await pickedCell.click({ modifiers: ['Control'] })
      await page.waitForSelector(`.file-item.selected:has(.name:text-is("${picked}"))`, { timeout: kUiTimeoutMs })
      await pickedCell.focus()

      proxy.release()
      await page.waitForSelector('.listing-arriving', { state: 'detached', timeout: kUiTimeoutMs })
      const scrollHeight = await page.$eval('.virtual-grid', (v) => v.scrollHeight)
      const firstHeight = await page.$eval('.virtual-grid', (v) => v.clientHeight)
      assert.ok(scrollHeight > 3 * firstHeight, 'the whole folder makes the grid scroll')
      assert.deepEqual((await cellNames(page)).slice(0, firstNames.length), firstNames)
      const focused = await page.evaluate(() => document.activeElement?.closest('.file-item')?.querySelector('.name')?.textContent.trim())
      assert.equal(focused, picked)
      const selected = await page.$$eval('.file-item.selected .name', (n) => n.map((e) => e.textContent.trim()))
      assert.deepEqual(selected, [picked])
    })
    await page.context().close()
  })

  test('that breaks off shows an error, not the part as the folder', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      await openPictures(page)
      proxy.breakOff = true
      const held = proxy.held
      await page.click('.file-item:has(.name:text-is("big"))')
      await held
      await page.waitForSelector('.listing-arriving', { timeout: kUiTimeoutMs })
      proxy.release()
      await page.waitForSelector('.n-message:has-text("broke off")', { timeout: kUiTimeoutMs })
      // Back at the folder above, which lists the big folder itself.
      await page.waitForSelector('.file-item:has(.name:text-is("big"))', { timeout: kUiTimeoutMs })
      assert.equal(await page.locator('.listing-arriving').count(), 0)
      assert.ok(!(await cellNames(page)).some((n) => /^\d{4}\.png$/.test(n)))
    })
    await page.context().close()
  })
})
