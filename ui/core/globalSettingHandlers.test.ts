import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import type { GlobalConf } from './types'
import type { QuickMovePath } from '@/store/quickMove'

const calls: string[] = []
const api = {
  loadHostConf: vi.fn(async () => void calls.push('loadHostConf')),
  getGlobalSetting: vi.fn(async (): Promise<GlobalConf> => {
    calls.push('getGlobalSetting')
    return { home: '/h', global_setting: {} }
  }),
}
vi.mock('./apiClient', () => ({ loadHostConf: () => api.loadHostConf(), getGlobalSetting: () => api.getGlobalSetting() }))
const build = vi.fn(async (): Promise<QuickMovePath[]> => [])
vi.mock('@/store/quickMove', () => ({ buildQuickMovePaths: () => build() }))

const { useGlobalStore } = await import('@/store/useGlobalStore')
const { handleReturnToTLV, handleUpdateGlobalSetting } = await import('./globalSettingHandlers')

const entry = (key: string, dir = `/${key}`): QuickMovePath => ({ key, zh: key, dir, can_delete: false, type: 'preset' })

let store: ReturnType<typeof useGlobalStore>
beforeEach(() => {
  const pinia = createPinia()
  createApp({}).use(pinia)
  setActivePinia(pinia)
  store = useGlobalStore()
  calls.length = 0
  vi.clearAllMocks()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('updateGlobalSetting', () => {
  it('asks the host first, then loads the configuration and keeps quick-move entries with a folder', async () => {
    build.mockResolvedValueOnce([entry('home'), entry('cwd', '  '), entry('desktop', '')])
    const runUrlAction = vi.spyOn(store, 'runUrlAction')
    await handleUpdateGlobalSetting(store)
    expect(calls).toEqual(['loadHostConf', 'getGlobalSetting'])
    expect(store.conf).toEqual({ home: '/h', global_setting: {} })
    expect(store.quickMovePaths.map((p) => p.key)).toEqual(['home'])
    expect(runUrlAction).toHaveBeenCalledTimes(1)
  })

  it('stops at a failed step and leaves conf and the list as they were', async () => {
    api.getGlobalSetting.mockRejectedValueOnce(new Error('500'))
    const runUrlAction = vi.spyOn(store, 'runUrlAction')
    await handleUpdateGlobalSetting(store)
    expect(store.conf).toBeUndefined()
    expect(store.quickMovePaths).toEqual([])
    expect(runUrlAction).not.toHaveBeenCalled()
  })
})

describe('returnToTLV', () => {
  const both = { outdir_txt2img_samples: 'a', outdir_img2img_samples: 'b' }
  it.each<[string, GlobalConf | undefined, string[], boolean]>([
    ['no configuration', undefined, [], false],
    ['no global_setting', { home: '/h' }, [], false],
    ['neither output folder configured', { global_setting: { outdir_save: 's' } }, [], false],
    ['both already listed', { global_setting: both }, ['outdir_txt2img_samples', 'outdir_img2img_samples'], false],
    ['img2img missing from the list', { global_setting: both }, ['outdir_txt2img_samples'], true],
    ['only txt2img configured, not listed', { global_setting: { outdir_txt2img_samples: 'a' } }, [], true],
  ])('%s', async (_name, conf, listed, rebuilds) => {
    store.conf = conf
    store.quickMovePaths = listed.map((k) => entry(k))
    build.mockResolvedValueOnce([entry('outdir_txt2img_samples'), entry('outdir_img2img_samples'), entry('blank', ' ')])
    await handleReturnToTLV(store)
    expect(build).toHaveBeenCalledTimes(rebuilds ? 1 : 0)
    expect(api.getGlobalSetting).not.toHaveBeenCalled()
    if (rebuilds) expect(store.quickMovePaths.map((p) => p.key)).toEqual(['outdir_txt2img_samples', 'outdir_img2img_samples'])
  })
})
