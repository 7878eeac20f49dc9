// Prints the Brotli-compressed size of a build output folder (what the C++ bundle table
// carries): the total over every file, the entry script and the largest files.
import fs from 'node:fs'
import path from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'

/** How many of the largest files to list under the total. */
const kListed = 5

const kib = (n: number) => `${(n / 1024).toFixed(1)} KiB`

export function filesUnder(dir: string): string[] {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name)
    return e.isDirectory() ? filesUnder(full) : [full]
  })
}

/**
 * @param dir the build output folder
 * @param entry the entry script's path relative to `dir`, listed on its own line
 * @param label names the bundle in the first line
 */
export function printBrotliSize(dir: string, entry: string | undefined, label: string): void {
  const sizes = filesUnder(dir).map((file) => ({
    name: path.relative(dir, file),
    size: brotliCompressSync(fs.readFileSync(file), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
  }))
  sizes.sort((a, b) => b.size - a.size)
  const total = sizes.reduce((sum, s) => sum + s.size, 0)
  const lines = [`${label} bundle: brotli total ${kib(total)} in ${sizes.length} files`]
  const main = sizes.find((s) => s.name === entry)
  if (main) lines.push(`  entry ${main.name} ${kib(main.size)}`)
  for (const s of sizes.slice(0, kListed)) lines.push(`  ${s.name} ${kib(s.size)}`)
  console.log(lines.join('\n'))
}
