// File operations end to end: the real tlv_api_server serving the real bundle to Debian's
// Chromium. A delete goes to the trash with its caption (checked on disk, .trashinfo beside it)
// and Ctrl+Z brings both back; rename takes the caption and a custom tag along; a copy of 2,000
// files shows its progress and Cancel stops it with no partial file left.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { htmlDrag, launchBrowser, makePng, newPage, startServer, withScreenshotOnFailure, writeTree } from './harness.mjs'

const kManyFiles = 2000

function opsTree(root) {
  const files = {
    'del/p1.png': makePng({ rgb: [200, 0, 0] }),
    'del/p1.txt': 'caption of p1',
    'del/p2.png': makePng({ rgb: [0, 200, 0] }),
    'ren/r.png': makePng({ rgb: [0, 0, 200], text: { parameters: 'a blue square\nSteps: 1, Model: m' } }),
    'ren/r.txt': 'caption of r',
    'target/keep.txt': 'target folder',
  }
  for (let i = 0; i < kManyFiles; i++) files[`many/m${i}.png`] = `picture ${i} `.repeat(200)
  writeTree(root, files)
}

const cell = (name, col = 0) => `.stack-view:visible >> nth=${col} >> .file-item:has(.name:text-is("${name}"))`

async function openPane(page, server, folder) {
  await page.goto(`${server.url}?${new URLSearchParams({ action: 'open', path: folder })}`)
  await page.waitForSelector('.stack-view')
}

function artifact(name) {
  const dir = path.join(path.dirname(new URL(import.meta.url).pathname), 'artifacts')
  fs.mkdirSync(dir, { recursive: true })
  return path.join(dir, name)
}

async function api(server, route, body) {
  const res = await fetch(`${server.origin}/tolvane${route}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  assert.ok(res.ok, `${route}: ${res.status} ${await res.clone().text()}`)
  return res.json()
}

async function customTagsOf(server, file) {
  const tags = await api(server, '/db/get_image_tags', { paths: [file] })
  return (tags[file] ?? []).filter((tag) => tag.type === 'custom').map((tag) => tag.name)
}

describe('file operations', () => {
  let server
  let browser
  before(async () => {
    // Paced, so that a batch of a few thousand small files runs long enough to watch and cancel.
    server = await startServer({ pictures: opsTree, env: { TLV_FILE_JOB_STEP_PAUSE_MS: '2' } })
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
  })

  test('delete puts picture and caption in the trash and Ctrl+Z brings them back', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      const dir = path.join(server.pictures, 'del')
      const trash = path.join(server.home, '.local/share/Trash')
      await openPane(page, server, dir)
      await page.waitForSelector(cell('p1.png'))
      await page.click(cell('p1.png'), { button: 'right' })
      await page.click('.n-dropdown-option:has-text("Delete")')
      await page.waitForSelector('.n-dialog:has-text("Are you sure you want to delete?")')
      assert.equal(await page.textContent('[data-testid=delete-count]'), '2 files')
      assert.deepEqual(await page.$$eval('[data-testid=delete-captions] li', (l) => l.map((x) => x.textContent)), ['p1.txt'])
      await page.click('.n-dialog .n-button:has-text("Confirm")')
      await page.waitForSelector(cell('p1.png'), { state: 'detached' })

      assert.deepEqual(fs.readdirSync(dir).sort(), ['p2.png'])
      assert.deepEqual(fs.readdirSync(path.join(trash, 'files')).sort(), ['p1.png', 'p1.txt'])
      const info = fs.readFileSync(path.join(trash, 'info/p1.png.trashinfo'), 'utf8')
      assert.match(info, new RegExp(`^\\[Trash Info\\]\\nPath=${path.join(dir, 'p1.png')}\\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT`))
      assert.ok(fs.existsSync(path.join(trash, 'info/p1.txt.trashinfo')))

      await page.hover(cell('p2.png'))
      await page.keyboard.press('Control+z')
      await page.waitForSelector(cell('p1.png'))
      assert.deepEqual(fs.readdirSync(dir).sort(), ['p1.png', 'p1.txt', 'p2.png'])
      assert.equal(fs.readFileSync(path.join(dir, 'p1.txt'), 'utf8'), 'caption of p1')
      assert.deepEqual(fs.readdirSync(path.join(trash, 'files')), [])
      assert.deepEqual(fs.readdirSync(path.join(trash, 'info')), [])
    })
  })

  test('rename takes the caption and a custom tag along', async (t) => {
    const page = await newPage(browser)
    await withScreenshotOnFailure(t, page, async () => {
      const dir = path.join(server.pictures, 'ren')
      await api(server, '/db/extra_paths', { path: dir, type: 'scanned' })
      await api(server, '/db/update_image_data', {})
      const like = (await api(server, '/db/basic_info')).tags.find((tag) => tag.type === 'custom' && tag.name === 'like')
      await api(server, '/db/toggle_custom_tag_to_img', { tag_id: like.id, img_path: path.join(dir, 'r.png') })

      await openPane(page, server, dir)
      await page.click(cell('r.png'), { button: 'right' })
      await page.click('.n-dropdown-option:has-text("Rename")')
      await page.fill('[data-testid=rename-input] input', 'renamed.png')
      await page.press('[data-testid=rename-input] input', 'Enter')
      await page.waitForSelector(cell('renamed.png'))

      assert.deepEqual(fs.readdirSync(dir).sort(), ['renamed.png', 'renamed.txt'])
      assert.equal(fs.readFileSync(path.join(dir, 'renamed.txt'), 'utf8'), 'caption of r')
      assert.deepEqual(await customTagsOf(server, path.join(dir, 'renamed.png')), ['like'])
    })
  })

  test('a copy of 2,000 files shows progress and Cancel stops it with no partial file', async (t) => {
    const page = await newPage(browser, { viewport: { width: 1600, height: 800 } })
    await withScreenshotOnFailure(t, page, async () => {
      const many = path.join(server.pictures, 'many')
      const target = path.join(server.pictures, 'target')
      await openPane(page, server, server.pictures)
      await page.click(cell('target'), { button: 'right' })
      await page.click('.n-dropdown-option:has-text("Open to the Side")')
      await page.waitForFunction(() => document.querySelectorAll('.stack-view').length === 2)
      await page.click(cell('many', 0))
      await page.waitForSelector('.stack-view >> nth=0 >> .file-item .name:text-matches("^m[0-9]+\\.png$")')
      await page.click('.stack-view >> nth=0 >> .select-all-link')
      await page.evaluate(() => {
        const [from, to] = document.querySelectorAll('.stack-view')
        from.querySelector('.file-item.selected').setAttribute('data-drag-source', '1')
        to.setAttribute('data-drop-target', '1')
      })
      await htmlDrag(page, '[data-drag-source="1"]', '[data-drop-target="1"]')
      await page.waitForSelector('.n-dialog:has-text("Move / Copy selected files to")')
      await page.click('.n-dialog .n-button:has-text("Copy")')

      // The dialog counts up from the total known before the first file.
      await page.waitForFunction(
        (total) => {
          const text = document.querySelector('[data-testid=job-files]')?.textContent ?? ''
          const [done, all] = text.split(/[ /]+/).map(Number)
          return all === total && done >= 50
        },
        kManyFiles,
        { timeout: 20_000 },
      )
      await page.screenshot({ path: artifact('copy-progress.png') })
      await page.click('[data-testid=job-cancel]')
      await page.waitForSelector('[data-testid=job-files]', { state: 'detached', timeout: 20_000 })
      await page.waitForSelector('.n-message:has-text("Stopped")')

      const copied = fs.readdirSync(target).filter((n) => n !== 'keep.txt')
      assert.ok(copied.length > 0 && copied.length < kManyFiles, `${copied.length} copied before the cancel`)
      for (const name of copied) {
        assert.match(name, /^m\d+\.png$/, 'no temporary or partial file')
        assert.deepEqual(fs.readFileSync(path.join(target, name)), fs.readFileSync(path.join(many, name)), name)
      }
    })
  })
})
