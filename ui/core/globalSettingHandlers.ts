// What the root view does on "updateGlobalSetting" (host port, server configuration, quick-move
// list, URL action) and on "returnToTLV" (pick up output folders that appeared meanwhile).
import type { GlobalStore } from '@/store/useGlobalStore'
import { buildQuickMovePaths } from '@/store/quickMove'
import type { QuickMovePath } from '@/store/quickMove'
import { getGlobalSetting, loadHostConf } from './apiClient'

const withDir = (paths: QuickMovePath[]) => paths.filter((p) => typeof p.dir === 'string' && p.dir.trim() !== '')

/** Reloads everything that follows the server's configuration; a failed step ends it. */
export async function handleUpdateGlobalSetting(store: GlobalStore): Promise<void> {
  try {
    await loadHostConf()
    store.conf = await getGlobalSetting()
    store.quickMovePaths = withDir(await buildQuickMovePaths(store.conf))
    store.runUrlAction()
  } catch (e) {
    console.error(e)
  }
}

/**
 * Rebuilds the quick-move list from the loaded configuration while it lacks the txt2img or
 * img2img output folder that the configuration names (they may not have existed yet).
 */
export async function handleReturnToTLV(store: GlobalStore): Promise<void> {
  const conf = store.conf
  const setting = conf?.global_setting
  if (!conf || !setting) return
  if (!setting.outdir_txt2img_samples && !setting.outdir_img2img_samples) return
  const keys = new Set(store.quickMovePaths.map((p) => p.key))
  if (keys.has('outdir_txt2img_samples') && keys.has('outdir_img2img_samples')) return
  try {
    store.quickMovePaths = withDir(await buildQuickMovePaths(conf))
  } catch (e) {
    console.error(e)
  }
}
