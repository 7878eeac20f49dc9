// Measures the folder pane over a folder of 10,000 pictures and, as the reference, one of 100,
// in Debian's Chromium against the real tlv_api_server. Prints each figure and its ratio.
/* global process, console, URL, URLSearchParams, document, window, performance, requestAnimationFrame, MutationObserver */
import fs from 'node:fs'
import path from 'node:path'
import { launchBrowser, makePng, newPage, startServer } from '../../e2e/harness.mjs'

/** Pictures in the measured folder and in the reference folder. */
const kBigCount = Number(process.env.TLV_BENCH_UI_COUNT ?? 10_000)
const kRefCount = 100
/** Scrolling to the end and back is done in this many steps each way, so it stays bounded. */
const kScrollSteps = 40
/** Pause between scroll steps, so the grid renders and images start loading, in ms. */
const kScrollPauseMs = 40
/** Time limit for the first screen, in ms. */
const kFirstScreenTimeoutMs = 60_000

const params = (i) =>
  `a lighthouse at dusk, number ${i}\nNegative prompt: blurry\nSteps: 20, Sampler: Euler a, CFG scale: 7, Seed: ${i}, Size: 96x96, Model: bench`

function writeFolder(dir, count) {
  fs.mkdirSync(dir, { recursive: true })
  for (let i = 0; i < count; i++) {
    const rgb = [(i * 37) % 256, (i * 91) % 256, (i * 13) % 256]
    fs.writeFileSync(path.join(dir, `${String(i).padStart(5, '0')}.png`), makePng({ width: 96, height: 96, rgb, text: { parameters: params(i) } }))
  }
}

/** Clicks the folder cell and waits until every image cell on screen shows its loaded picture. */
async function timeToFirstScreen(page, folderName) {
  return page.evaluate(
    ({ folderName, timeout }) =>
      new Promise((resolve, reject) => {
        const cell = [...document.querySelectorAll('.file-item')].find((c) => c.querySelector('.name')?.textContent.trim() === folderName)
        if (!cell) return reject(new Error(`no folder cell ${folderName}`))
        const t0 = performance.now()
        let cellsMs
        // The longest gap between two frames: how long the main thread was held at a stretch.
        let lastFrame = t0
        let longestGap = 0
        cell.click()
        const check = () => {
          const now = performance.now()
          longestGap = Math.max(longestGap, now - lastFrame)
          lastFrame = now
          const view = document.querySelector('.virtual-grid')
          const box = view.getBoundingClientRect()
          const onScreen = [...view.querySelectorAll('.file-item')].filter((c) => {
            const r = c.getBoundingClientRect()
            return r.bottom > box.top && r.top < box.bottom
          })
          const imgs = onScreen.map((c) => c.querySelector('img'))
          const names = onScreen.map((c) => c.querySelector('.name')?.textContent ?? '')
          const inFolder = names.length > 0 && names.every((n) => n.endsWith('.png'))
          if (inFolder && cellsMs === undefined) cellsMs = performance.now() - t0
          if (inFolder && imgs.every((i) => i && i.complete && i.naturalWidth > 0)) {
            requestAnimationFrame(() => resolve({ ms: performance.now() - t0, cellsMs, t0, longestGap, onScreen: onScreen.length }))
          } else if (performance.now() - t0 > timeout) reject(new Error('first screen timed out'))
          else requestAnimationFrame(check)
        }
        requestAnimationFrame(check)
      }),
    { folderName, timeout: kFirstScreenTimeoutMs },
  )
}

const cellCount = (page) => page.evaluate(() => document.querySelectorAll('.file-item').length)

/** Records the name of every cell that is ever rendered, from now on. */
async function watchRenderedNames(page) {
  await page.evaluate(() => {
    window.__renderedNames = new Set()
    const note = () => {
      for (const n of document.querySelectorAll('.file-item .name')) window.__renderedNames.add(n.textContent.trim())
    }
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true })
  })
}

/** Thumbnails requested for pictures whose cell was never rendered (so never near the view). */
const neverRendered = (page, requested) =>
  page.evaluate((names) => names.filter((n) => !window.__renderedNames.has(n)).length, requested)

/**
 * The folder listing's request in the page, from its resource timing: how long it took in all
 * and when its first bytes came, counted from the click (t0), in ms. The first screen comes
 * before the listing ends, and the listing's timing entry exists only once it has ended.
 */
const listingTimes = (page, folderName, t0) =>
  page.evaluate(
    async ({ name, t0 }) => {
      const listing = () =>
        performance
          .getEntriesByType('resource')
          .filter((r) => r.name.includes('/files?') && new URL(r.name).searchParams.get('folder_path')?.endsWith(`/${name}`))
          .pop()
      const e =
        listing() ??
        (await new Promise((resolve) => {
          const observer = new window.PerformanceObserver(() => {
            const ended = listing()
            if (!ended) return
            observer.disconnect()
            resolve(ended)
          })
          observer.observe({ type: 'resource' })
        }))
      const thumbs = performance.getEntriesByType('resource').filter((r) => r.name.includes('/image-thumbnail?') && r.startTime > t0)
      if (window.__verbose) console.log(JSON.stringify(thumbs.map((r) => [Math.round(r.startTime - t0), Math.round(r.requestStart - t0), Math.round(r.responseStart - t0), Math.round(r.responseEnd - t0)])))
      const firstThumbMs = thumbs.length ? Math.min(...thumbs.map((r) => r.startTime)) - t0 : NaN
      if (!e) return { ms: NaN, firstBytesMs: NaN, endMs: NaN, firstThumbMs }
      return { ms: e.duration, firstBytesMs: e.responseStart - t0, endMs: e.responseEnd - t0, firstThumbMs }
    },
    { name: folderName, t0 },
  )

async function scrollEndAndBack(page) {
  for (const dir of [1, -1]) {
    for (let s = 1; s <= kScrollSteps; s++) {
      await page.evaluate(
        ({ s, dir, steps }) => {
          const view = document.querySelector('.virtual-grid')
          const max = view.scrollHeight - view.clientHeight
          view.scrollTop = dir > 0 ? (max * s) / steps : max * (1 - s / steps)
        },
        { s, dir, steps: kScrollSteps },
      )
      await page.waitForTimeout(kScrollPauseMs)
    }
  }
}

async function heapBytes(cdp) {
  await cdp.send('HeapProfiler.collectGarbage')
  return (await cdp.send('Runtime.getHeapUsage')).usedSize
}

async function measure(browser, server, folderName, count) {
  const page = await newPage(browser, { viewport: { width: 1600, height: 1000 } })
  const cdp = await page.context().newCDPSession(page)
  const thumbs = new Set()
  const thumbOk = new Set()
  page.on('request', (r) => {
    const u = new URL(r.url())
    if (u.pathname.endsWith('/image-thumbnail')) thumbs.add(path.basename(u.searchParams.get('path')))
  })
  page.on('response', (r) => {
    const u = new URL(r.url())
    if (u.pathname.endsWith('/image-thumbnail') && r.ok() && /image\//.test(r.headers()['content-type'] ?? ''))
      thumbOk.add(path.basename(u.searchParams.get('path')))
  })
  await page.goto(`${server.url}?${new URLSearchParams({ action: 'open', path: server.pictures })}`)
  await page.waitForSelector(`.file-item:has(.name:text-is("${folderName}"))`)
  const heapBefore = await heapBytes(cdp)
  if (process.env.TLV_BENCH_UI_VERBOSE) {
    await page.evaluate(() => (window.__verbose = true))
    page.on('console', (m) => console.error(folderName, m.text()))
  }
  await watchRenderedNames(page)
  const first = await timeToFirstScreen(page, folderName)
  const listing = await listingTimes(page, folderName, first.t0)
  await page.waitForTimeout(1000)
  const cellsAtTop = await cellCount(page)
  const requestedAtTop = [...thumbs]
  const far = await neverRendered(page, requestedAtTop)
  await scrollEndAndBack(page)
  const cellsAfter = await cellCount(page)
  const farAfterScroll = await neverRendered(page, [...thumbs])
  const heapAfter = await heapBytes(cdp)
  await page.context().close()
  return {
    count,
    firstScreenMs: first.ms,
    firstCellsMs: first.cellsMs,
    listingFirstBytesMs: listing.firstBytesMs,
    listingEndMs: listing.endMs,
    listingMs: listing.ms,
    firstThumbRequestMs: listing.firstThumbMs,
    longestGapMs: first.longestGap,
    thumbsFarAfterScroll: farAfterScroll,
    thumbsTotal: thumbs.size,
    onScreen: first.onScreen,
    cellsAtTop,
    cellsAfter,
    thumbsRequestedAtTop: requestedAtTop.length,
    thumbsFarOffScreen: far,
    thumbsServedAsImages: thumbOk.size,
    heapBeforeMB: heapBefore / 2 ** 20,
    heapAfterMB: heapAfter / 2 ** 20,
  }
}

const server = await startServer({
  pictures: (root) => {
    writeFolder(path.join(root, 'big'), kBigCount)
    writeFolder(path.join(root, 'ref'), kRefCount)
  },
})
const browser = await launchBrowser()
try {
  const ref = await measure(browser, server, 'ref', kRefCount)
  const big = await measure(browser, server, 'big', kBigCount)
  const row = (label, key, digits = 1) => {
    const ratio = ref[key] ? (big[key] / ref[key]).toFixed(2) : '-'
    console.log(`${label.padEnd(46)} ${big[key].toFixed(digits).padStart(10)} ${ref[key].toFixed(digits).padStart(10)} ${ratio.padStart(8)}`)
  }
  console.log(`${'figure'.padEnd(46)} ${`${kBigCount} pics`.padStart(10)} ${`${kRefCount} pics`.padStart(10)} ${'ratio'.padStart(8)}`)
  row('click to first screen of thumbnails (ms)', 'firstScreenMs')
  row('  first cells of the folder drawn (ms)', 'firstCellsMs')
  row('  first bytes of /files, after the click (ms)', 'listingFirstBytesMs')
  row('  last bytes of /files, after the click (ms)', 'listingEndMs')
  row('  first thumbnail requested, after the click (ms)', 'firstThumbRequestMs')
  row('/files request from start to end (ms)', 'listingMs')
  row('longest gap between frames until then (ms)', 'longestGapMs')
  row('cells on screen at first paint', 'onScreen', 0)
  row('cell elements in the page, at the top', 'cellsAtTop', 0)
  row('cell elements after scrolling to end and back', 'cellsAfter', 0)
  row('thumbnails requested for the first screen', 'thumbsRequestedAtTop', 0)
  row('thumbnails requested for never-rendered cells', 'thumbsFarOffScreen', 0)
  row('thumbnails requested in all, after the scroll', 'thumbsTotal', 0)
  row('  of them for never-rendered cells', 'thumbsFarAfterScroll', 0)
  row('pictures whose thumbnail came back as an image', 'thumbsServedAsImages', 0)
  row('JS heap after GC before opening (MB)', 'heapBeforeMB')
  row('JS heap after GC, scrolled to end and back (MB)', 'heapAfterMB')
} finally {
  await browser.close()
  await server.stop()
}
