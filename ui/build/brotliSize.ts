// Prints the Brotli-compressed size of the build output (what the C++ bundle table carries):
// the total over every file written, the entry script and the largest files.
import fs from 'node:fs'
import path from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'
import type { Plugin, ResolvedConfig } from 'vite'

/** How many of the largest files to list under the total. */
const kListed = 5

const kib = (n: number) => `${(n / 1024).toFixed(1)} KiB`

function filesUnder(dir: string): string[] {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name)
    return e.isDirectory() ? filesUnder(full) : [full]
  })
}

export function brotliSize(): Plugin {
  let config: ResolvedConfig
  let entry: string | undefined
  return {
    name: 'tlv-brotli-size',
    apply: 'build',
    configResolved(resolved) {
      config = resolved
    },
    generateBundle(_options, bundle) {
      entry = Object.values(bundle).find((item) => item.type === 'chunk' && item.isEntry)?.fileName
    },
    closeBundle() {
      const outDir = path.resolve(config.root, config.build.outDir)
      const sizes = filesUnder(outDir).map((file) => ({
        name: path.relative(outDir, file),
        size: brotliCompressSync(fs.readFileSync(file), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
      }))
      sizes.sort((a, b) => b.size - a.size)
      const total = sizes.reduce((sum, s) => sum + s.size, 0)
      const lines = [`${config.mode} bundle: brotli total ${kib(total)} in ${sizes.length} files`]
      const main = sizes.find((s) => s.name === entry)
      if (main) lines.push(`  entry ${main.name} ${kib(main.size)}`)
      for (const s of sizes.slice(0, kListed)) lines.push(`  ${s.name} ${kib(s.size)}`)
      console.log(lines.join('\n'))
    },
  }
}
