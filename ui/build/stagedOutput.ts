// Builds into a staging folder and swaps it into ui/dist/<mode> only when it is complete, so
// the C++ builds that compile ui/dist (possibly running at the same moment) never find it
// empty or half written. Prints the bundle's Brotli size before the swap.
import fs from 'node:fs'
import path from 'node:path'
import type { Plugin, ResolvedConfig } from 'vite'
import { printBrotliSize } from './brotliSize.ts'

/**
 * @param finalDir where the finished output goes, e.g. ".../ui/dist/desktop"
 * @param stagingDir the configured outDir; a build given another --outDir is left where it is
 */
export function stagedOutput(finalDir: string, stagingDir: string): Plugin {
  let config: ResolvedConfig
  let entry: string | undefined
  return {
    name: 'tlv-staged-output',
    apply: 'build',
    configResolved(resolved) {
      config = resolved
    },
    generateBundle(_options, bundle) {
      entry = Object.values(bundle).find((item) => item.type === 'chunk' && item.isEntry)?.fileName
    },
    closeBundle() {
      const staging = path.resolve(config.root, config.build.outDir)
      printBrotliSize(staging, entry, config.mode)
      if (staging !== path.resolve(config.root, stagingDir)) return
      const old = path.join(path.dirname(finalDir), `.old-${path.basename(finalDir)}`)
      fs.rmSync(old, { recursive: true, force: true })
      if (fs.existsSync(finalDir)) fs.renameSync(finalDir, old)
      fs.renameSync(staging, finalDir)
      fs.rmSync(old, { recursive: true, force: true })
    },
  }
}
