// Prints the Brotli-compressed size of the build output (what the C++ bundle table carries):
// the total, the entry script and the largest chunks.
import { brotliCompressSync, constants } from 'node:zlib'
import type { Plugin } from 'vite'

/** How many of the largest files to list under the total. */
const kListed = 5

const kib = (n: number) => `${(n / 1024).toFixed(1)} KiB`

export function brotliSize(): Plugin {
  return {
    name: 'tlv-brotli-size',
    apply: 'build',
    generateBundle(_options, bundle) {
      const sizes: { name: string; size: number; entry: boolean }[] = []
      for (const [name, item] of Object.entries(bundle)) {
        const data = item.type === 'chunk' ? item.code : item.source
        const size = brotliCompressSync(typeof data === 'string' ? Buffer.from(data) : data, {
          params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
        }).length
        sizes.push({ name, size, entry: item.type === 'chunk' && item.isEntry })
      }
      sizes.sort((a, b) => b.size - a.size)
      const total = sizes.reduce((sum, s) => sum + s.size, 0)
      const entry = sizes.find((s) => s.entry)
      const lines = [`brotli total ${kib(total)} in ${sizes.length} files`]
      if (entry) lines.push(`  entry ${entry.name} ${kib(entry.size)}`)
      for (const s of sizes.slice(0, kListed)) lines.push(`  ${s.name} ${kib(s.size)}`)
      console.log(lines.join('\n'))
    },
  }
}
