// Click -> first screen of thumbnails for a folder of 10,000 pictures (and one of 100), in the
// desktop window and, as the reference, in Debian's Chromium against the real server. One page
// script measures both: it clicks the folder's cell, notes when the /files request started and
// when every cell on screen shows its loaded picture. Prints each figure and the ratio.
/* global process, console, URLSearchParams, setTimeout, clearTimeout */
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { launchBrowser, makePng, makeTempDir, newPage, startServer } from '../../e2e/harness.mjs'

const kBigCount = Number(process.env.TLV_BENCH_UI_COUNT ?? 10_000)
const kRefCount = 100
/** Runs per figure; the median is printed. */
const kRuns = Number(process.env.TLV_BENCH_UI_RUNS ?? 3)
/** The window is 1600x1000 inner pixels, as the Chromium page's viewport. */
const kViewport = { width: 1600, height: 1000 }

function writeFolder(dir, count) {
  fs.mkdirSync(dir, { recursive: true })
  for (let i = 0; i < count; i++) {
    const rgb = [(i * 37) % 256, (i * 91) % 256, (i * 13) % 256]
    fs.writeFileSync(path.join(dir, `${String(i).padStart(5, '0')}.png`), makePng({ width: 96, height: 96, rgb }))
  }
}

// The page side, as the body of an async function: (folderName) -> {ms, filesStartMs, onScreen}.
const measureInPage = `
  const cell = [...document.querySelectorAll('.file-item')].find((c) => c.querySelector('.name')?.textContent.trim() === folderName)
  if (!cell) throw new Error('no folder cell ' + folderName)
  performance.clearResourceTimings()
  // Each piece the page's stream readers get: when, and how many bytes.
  const pieces = []
  const read = ReadableStreamDefaultReader.prototype.read
  ReadableStreamDefaultReader.prototype.read = function () {
    return read.call(this).then((r) => {
      // The listing's reader is the first one to get a piece after the click.
      if (r.value && !listingReader && performance.now() >= t0) listingReader = this
      if (r.value) pieces.push([performance.now(), r.value.byteLength, this])
      else if (r.done && this === listingReader) bodyDoneMs = performance.now() - t0
      return r
    })
  }
  // The listing call's start, from the page's side: resource timing has no entry for a request
  // the desktop host answers itself.
  let filesStartMs = NaN
  let bodyDoneMs = NaN
  let listingReader
  const realFetch = window.fetch
  window.fetch = function (url, options) {
    if (Number.isNaN(filesStartMs) && String(url).includes('/files?')) filesStartMs = performance.now() - t0
    return realFetch.call(this, url, options)
  }
  let firstCellMs = NaN
  // When the grid's pictures fired their load events (they do not bubble: caught on the way down).
  const imageLoads = []
  const onImageLoad = (e) => {
    if (e.target instanceof HTMLImageElement && e.target.closest('.virtual-grid')) imageLoads.push(performance.now())
  }
  document.addEventListener('load', onImageLoad, true)
  const t0 = performance.now()
  cell.click()
  return await new Promise((resolve, reject) => {
    const check = () => {
      const view = document.querySelector('.virtual-grid')
      const box = view ? view.getBoundingClientRect() : null
      const onScreen = view ? [...view.querySelectorAll('.file-item')].filter((c) => {
        const r = c.getBoundingClientRect()
        return r.bottom > box.top && r.top < box.bottom
      }) : []
      const imgs = onScreen.map((c) => c.querySelector('img'))
      const inFolder = onScreen.length > 0 && onScreen.every((c) => (c.querySelector('.name')?.textContent ?? '').endsWith('.png'))
      if (inFolder && Number.isNaN(firstCellMs)) firstCellMs = performance.now() - t0
      if (inFolder && imgs.every((i) => i && i.complete && i.naturalWidth > 0)) {
        requestAnimationFrame(async () => {
          const ms = performance.now() - t0
          // The figures of the whole listing are taken once it has been read.
          while (Number.isNaN(bodyDoneMs) && performance.now() - t0 < 60000) await new Promise((r) => setTimeout(r, 20))
          ReadableStreamDefaultReader.prototype.read = read
          window.fetch = realFetch
          document.removeEventListener('load', onImageLoad, true)
          const entries = performance.getEntriesByType('resource')
          const thumbs = entries.filter((e) => e.name.includes('/image-thumbnail?'))
          const since = (t) => (t === undefined ? NaN : t - t0)
          const filesPieces = pieces.filter(([t, , reader]) => reader === listingReader && t - t0 <= ms)
          resolve({
            ms,
            filesStartMs,
            bodyDoneMs,
            firstPieceMs: since(filesPieces[0]?.[0]),
            pieces: filesPieces.length,
            firstCellMs,
            firstThumbStartMs: since(thumbs.length ? Math.min(...thumbs.map((e) => e.startTime)) : undefined),
            lastThumbEndMs: since(thumbs.length ? Math.max(...thumbs.map((e) => e.responseEnd)) : undefined),
            lastImageLoadMs: since(imageLoads.filter((t) => t - t0 <= ms).pop()),
            thumbs: thumbs.length,
            onScreen: onScreen.length,
            timeline: {
              pieces: filesPieces.map(([t, n]) => [Math.round(t - t0), n]),
              thumbs: thumbs.map((e) => [Math.round(e.startTime - t0), Math.round(e.responseEnd - t0)]),
            },
          })
        })
      } else if (performance.now() - t0 > 60000) reject(new Error('first screen timed out'))
      else requestAnimationFrame(check)
    }
    requestAnimationFrame(check)
  })`

// Waits for the cell of `folderName` in the page.
const waitForCell = `
  await new Promise((resolve) => {
    const found = () => [...document.querySelectorAll('.file-item .name')].some((n) => n.textContent.trim() === folderName)
    const check = () => (found() ? resolve() : requestAnimationFrame(check))
    check()
  })`

async function chromiumRun(browser, server, folderName) {
  const page = await newPage(browser, { viewport: kViewport })
  await page.goto(`${server.url}?${new URLSearchParams({ action: 'open', path: server.pictures })}`)
  const out = await page.evaluate(
    async ({ body, folderName }) => {
      const run = new Function('folderName', `return (async () => { ${body} })()`)
      return run(folderName)
    },
    { body: waitForCell + measureInPage, folderName },
  )
  await page.context().close()
  return out
}

// One start of the real host: its own server, the pictures as an extra folder, opened from the
// start page's quick-move list; the page script's result comes back on standard output.
// The runs share the web view's and the server's data (its thumbnail cache), as the Chromium
// runs share their server.
const windowBase = makeTempDir('tlv-bench-window-')

async function windowRun(picturesRoot, folderName) {
  const base = windowBase
  const work = path.join(base, 'work')
  fs.mkdirSync(work, { recursive: true })
  fs.writeFileSync(path.join(work, 'app.conf.json'), '{"sdwebui_dir": ""}')
  fs.mkdirSync(path.join(base, 'config', 'tolvane'), { recursive: true })
  fs.writeFileSync(path.join(base, 'config', 'tolvane', 'host.json'), JSON.stringify({ window: kViewport }))
  const script = `
    const root = ${JSON.stringify(picturesRoot)}
    await new Promise((resolve) => {
      const entry = () => [...document.querySelectorAll('*')].find((e) => e.children.length === 0 && e.textContent.trim() === root)
      const check = () => { const e = entry(); if (e) { e.click(); resolve() } else requestAnimationFrame(check) }
      check()
    })
    const folderName = ${JSON.stringify(folderName)}
    ${waitForCell}
    ${measureInPage}`
  const child = spawn(path.resolve(process.env.TLV_HOST_BIN), [], {
    cwd: work,
    env: {
      ...process.env,
      XDG_DATA_HOME: path.join(base, 'data'),
      XDG_CACHE_HOME: path.join(base, 'cache'),
      XDG_CONFIG_HOME: path.join(base, 'config'),
      TLV_EXTRA_PATHS: picturesRoot,
      TLV_TEST_EVAL_JS: script,
      TLV_TEST_EXTERNAL_OPEN: '1',
      NO_AT_BRIDGE: '1',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let out = ''
  let err = ''
  child.stderr.on('data', (c) => (err += c))
  const result = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the window gave no result:\n${err.slice(-2000)}`)), 120_000)
    child.stdout.on('data', (c) => {
      out += c
      const m = out.match(/^TLV_TEST_EVAL_JS (.*)$/m)
      if (m) {
        clearTimeout(timer)
        if (m[1].startsWith('error')) reject(new Error(m[1]))
        else resolve(JSON.parse(m[1]))
      }
    })
    child.on('exit', (code) => reject(new Error(`the host ended (${code}):\n${err.slice(-2000)}`)))
  })
  const exited = new Promise((resolve) => child.once('exit', resolve))
  child.kill('SIGTERM')
  await exited
  return result
}

/** The median; NaN (null once through the window's JSON) when any run lacks the figure. */
const median = (xs) =>
  xs.some((x) => x === null || Number.isNaN(x)) ? NaN : [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const server = await startServer({
  pictures: (root) => {
    writeFolder(path.join(root, 'big'), kBigCount)
    writeFolder(path.join(root, 'ref'), kRefCount)
  },
})
const browser = await launchBrowser()
try {
  const figures = []
  for (const [folderName, count] of [['ref', kRefCount], ['big', kBigCount]]) {
    const chrome = []
    const win = []
    // A first run of each fills the thumbnail caches; it is not counted.
    await chromiumRun(browser, server, folderName)
    await windowRun(server.pictures, folderName)
    for (let i = 0; i < kRuns; i++) {
      chrome.push(await chromiumRun(browser, server, folderName))
      win.push(await windowRun(server.pictures, folderName))
    }
    if (process.env.TLV_BENCH_UI_VERBOSE) console.error(JSON.stringify({ folderName, win, chrome }))
    figures.push([`click to first screen, ${count} pics (ms)`, median(win.map((r) => r.ms)), median(chrome.map((r) => r.ms))])
    const steps = [
      ['the /files request', 'filesStartMs'],
      ['its first body piece', 'firstPieceMs'],
      ['its last byte read', 'bodyDoneMs'],
      ['the first cells', 'firstCellMs'],
      ['the first thumbnail request', 'firstThumbStartMs'],
      ['the last thumbnail answer', 'lastThumbEndMs'],
      ['the last picture loaded in the grid', 'lastImageLoadMs'],
    ]
    for (const [what, key] of steps)
      figures.push([`  click to ${what}, ${count} pics (ms)`, median(win.map((r) => r[key])), median(chrome.map((r) => r[key]))])
    figures.push([`  body pieces read, ${count} pics`, median(win.map((r) => r.pieces)), median(chrome.map((r) => r.pieces))])
    figures.push([`  thumbnails requested, ${count} pics`, median(win.map((r) => r.thumbs)), median(chrome.map((r) => r.thumbs))])
  }
  console.log(`${'figure'.padEnd(60)} ${'window'.padStart(10)} ${'chromium'.padStart(10)} ${'ratio'.padStart(8)}`)
  for (const [label, w, c] of figures)
    console.log(`${label.padEnd(60)} ${w.toFixed(1).padStart(10)} ${c.toFixed(1).padStart(10)} ${(c ? w / c : NaN).toFixed(2).padStart(8)}`)
} finally {
  await browser.close()
  await server.stop()
  fs.rmSync(windowBase, { recursive: true, force: true })
}
