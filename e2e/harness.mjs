// Reusable pieces of the end-to-end tests: a temporary tree of pictures, the real
// tlv_api_server on a port the OS picks, Debian's Chromium through playwright-core, and a
// screenshot in e2e/artifacts/ when a test fails. Each *.test.mjs beside this file uses them.
import { spawn, execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { deflateSync } from 'node:zlib'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
export const artifactsDir = path.join(repoRoot, 'e2e', 'artifacts')

/** How long the server may take to print its listening line. */
const kServerStartMs = 20_000
/** How long a stopped server may take to exit before it is killed. */
const kServerStopMs = 5_000

/** A temporary folder removed by the returned cleanup. */
export function makeTempDir(prefix = 'tlv-e2e-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix))
}

function crc32(buf) {
  let c = ~0
  for (const byte of buf) {
    c ^= byte
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1))
  }
  return ~c >>> 0
}

function pngChunk(type, data) {
  const len = Buffer.alloc(4)
  len.writeUInt32BE(data.length)
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(body))
  return Buffer.concat([len, body, crc])
}

/**
 * A small RGB PNG of one colour, with optional text chunks (e.g. { parameters: '...' }).
 * @param {{width?: number, height?: number, rgb?: number[], text?: Record<string, string>}} o
 */
export function makePng({ width = 64, height = 48, rgb = [200, 80, 40], text = {} } = {}) {
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr[8] = 8
  ihdr[9] = 2
  const row = Buffer.alloc(1 + width * 3)
  for (let x = 0; x < width; x++) row.set(rgb, 1 + x * 3)
  const raw = Buffer.concat(Array.from({ length: height }, () => row))
  const texts = Object.entries(text).map(([k, v]) => pngChunk('tEXt', Buffer.from(`${k}\0${v}`, 'latin1')))
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    ...texts,
    pngChunk('IDAT', deflateSync(raw)),
    pngChunk('IEND', Buffer.alloc(0)),
  ])
}

/**
 * Writes a tree of files under `root`: keys are relative paths, values Buffers or strings.
 * @param {string} root
 * @param {Record<string, Buffer|string>} files
 */
export function writeTree(root, files) {
  for (const [rel, content] of Object.entries(files)) {
    const full = path.join(root, rel)
    fs.mkdirSync(path.dirname(full), { recursive: true })
    fs.writeFileSync(full, content)
  }
  return root
}

/** The default picture tree: two folders of generated pictures with generation parameters. */
export function defaultPictureTree(root) {
  const params = (seed) => `a red fox, snow\nNegative prompt: blurry\nSteps: 20, Sampler: Euler a, CFG scale: 7, Seed: ${seed}, Size: 64x48, Model: testmodel`
  return writeTree(root, {
    'txt2img/00001-1.png': makePng({ rgb: [220, 60, 40], text: { parameters: params(1) } }),
    'txt2img/00002-2.png': makePng({ rgb: [40, 160, 60], text: { parameters: params(2) } }),
    'txt2img/nested/00003-3.png': makePng({ rgb: [40, 60, 200], text: { parameters: params(3) } }),
    'other/notes.txt': 'not a picture',
  })
}

function serverBinary() {
  const bin = process.env.TLV_SERVER_BIN ?? path.join(repoRoot, 'build', 'bin', 'tlv_api_server')
  return path.resolve(repoRoot, bin)
}

/**
 * Starts the real tlv_api_server on a free loopback port with a temporary data folder and
 * HOME. Resolves once it prints its listening line.
 * @param {{args?: string[], env?: Record<string,string>, pictures?: (root: string) => void}} o
 * @returns {Promise<{port: number, origin: string, url: string, home: string, dataDir: string,
 *   pictures: string, output: () => string, stop: () => Promise<void>}>}
 */
export async function startServer({ args = [], env = {}, pictures = defaultPictureTree } = {}) {
  const base = makeTempDir()
  const home = path.join(base, 'home')
  const dataDir = path.join(base, 'data')
  const picturesDir = path.join(home, 'pictures')
  fs.mkdirSync(home, { recursive: true })
  fs.mkdirSync(dataDir, { recursive: true })
  fs.mkdirSync(picturesDir, { recursive: true })
  pictures(picturesDir)
  const child = spawn(serverBinary(), ['--port', '0', '--data_dir', dataDir, ...args], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share'), ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let log = ''
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start in time:\n${log}`)), kServerStartMs)
    const onData = (chunk) => {
      log += chunk.toString()
      const m = log.match(/listening on http:\/\/127\.0\.0\.1:(\d+)\/tolvane/)
      if (m) {
        clearTimeout(timer)
        resolve(Number(m[1]))
      }
    }
    child.stdout.on('data', onData)
    child.stderr.on('data', (chunk) => (log += chunk.toString()))
    child.on('error', (e) => {
      clearTimeout(timer)
      reject(e)
    })
    child.on('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`server exited with ${code}:\n${log}`))
    })
  })
  const origin = `http://127.0.0.1:${port}`
  return {
    port,
    origin,
    url: `${origin}/tolvane/`,
    home,
    dataDir,
    pictures: picturesDir,
    output: () => log,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve))
        child.kill('SIGTERM')
        const timer = setTimeout(() => child.kill('SIGKILL'), kServerStopMs)
        await exited
        clearTimeout(timer)
      }
      fs.rmSync(base, { recursive: true, force: true })
    },
  }
}

function chromiumPath() {
  if (process.env.TLV_CHROMIUM) return process.env.TLV_CHROMIUM
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim() || '/usr/bin/chromium'
  } catch {
    return '/usr/bin/chromium'
  }
}

/** Debian's Chromium, headless, without any network chatter of its own. */
export async function launchBrowser() {
  const flags = [
    '--headless',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--disable-quic',
  ]
  if (process.getuid?.() === 0) flags.push('--no-sandbox')
  return chromium.launch({ executablePath: chromiumPath(), args: flags, headless: true })
}

/**
 * A fresh page (own context: own storage and cookies) that records console errors.
 * @param {import('playwright-core').Browser} browser
 */
export async function newPage(browser, { viewport = { width: 1280, height: 800 }, locale = 'en-US' } = {}) {
  const context = await browser.newContext({ viewport, locale })
  const page = await context.newPage()
  page.consoleErrors = []
  page.on('console', (msg) => {
    if (msg.type() === 'error') page.consoleErrors.push(msg.text())
  })
  page.on('pageerror', (e) => page.consoleErrors.push(String(e)))
  return page
}

/** Saves a screenshot of `page` under e2e/artifacts/ named after the test. */
export async function saveScreenshot(page, name) {
  fs.mkdirSync(artifactsDir, { recursive: true })
  const file = path.join(artifactsDir, `${name.replace(/[^\w.-]+/g, '_')}.png`)
  await page.screenshot({ path: file }).catch(() => {})
  return file
}

/**
 * Runs `body(page)` and keeps a screenshot when it throws.
 * @param {import('node:test').TestContext} t
 * @param {import('playwright-core').Page} page
 * @param {(page: import('playwright-core').Page) => Promise<void>} body
 */
export async function withScreenshotOnFailure(t, page, body) {
  try {
    await body(page)
  } catch (e) {
    const file = await saveScreenshot(page, t.fullName ?? t.name)
    e.message += `\n(screenshot: ${file})`
    throw e
  }
}

/**
 * Drags `source` onto (x, y) of the page with HTML drag-and-drop events carrying one
 * DataTransfer, as a user's mouse drag does.
 */
export async function htmlDrag(page, sourceSelector, targetSelector, { xFraction = 0.5, yFraction = 0.5 } = {}) {
  await page.evaluate(
    ({ sourceSelector, targetSelector, xFraction, yFraction }) => {
      const source = document.querySelector(sourceSelector)
      const target = document.querySelector(targetSelector)
      if (!source || !target) throw new Error(`missing ${source ? targetSelector : sourceSelector}`)
      const rect = target.getBoundingClientRect()
      const clientX = rect.left + rect.width * xFraction
      const clientY = rect.top + rect.height * yFraction
      const dataTransfer = new DataTransfer()
      const fire = (el, type) =>
        el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer, clientX, clientY }))
      fire(source, 'dragstart')
      const over = document.elementFromPoint(clientX, clientY) ?? target
      fire(over, 'dragenter')
      fire(over, 'dragover')
      // The drop zone may change once the drag is seen (the right strip comes to the front).
      return new Promise((resolve) =>
        requestAnimationFrame(() =>
          setTimeout(() => {
            const dropTarget = document.elementFromPoint(clientX, clientY) ?? target
            fire(dropTarget, 'dragover')
            fire(dropTarget, 'drop')
            fire(source, 'dragend')
            resolve()
          }, 50),
        ),
      )
    },
    { sourceSelector, targetSelector, xFraction, yFraction },
  )
}
