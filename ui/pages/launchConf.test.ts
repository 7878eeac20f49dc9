import { describe, expect, it, vi } from 'vitest'
import { checkLaunchConf, isLaunchConfSet, launchConfText, pickSdWebuiFolder, type LaunchConfDeps } from './launchConf'
import * as launchConfModule from './launchConf'

/** Host stand-ins over an in-memory file table; `log` records the calls in order. */
function fakeHost(files: Record<string, string>, existing: string[] = []) {
  const log: string[] = []
  const deps: LaunchConfDeps = {
    readTextFile: async (path) => {
      log.push(`read ${path}`)
      if (!(path in files)) throw new Error('missing')
      return files[path]
    },
    writeTextFile: async (path, contents) => {
      log.push(`write ${path}`)
      files[path] = contents
    },
    pathExists: async (path) => {
      log.push(`exists ${path}`)
      return existing.includes(path)
    },
    pickFolder: async () => null,
    shutdownApiServer: async () => void log.push('shutdown'),
    relaunch: async () => void log.push('relaunch'),
    sleep: async (ms) => void log.push(`sleep ${ms}`),
    showError: (text) => void log.push(`error ${text}`),
    showInfo: (text) => void log.push(`info ${text}`),
    openDialog: () => void log.push('dialog'),
  }
  return { deps, files, log }
}

describe('the launch configuration counts as set', () => {
  it.each<[string, unknown, boolean]>([
    ['an empty object', {}, true],
    ['an object with an empty folder', { sdwebui_dir: '' }, true],
    ['an array', [], true],
    ['a non-zero number', 3, true],
    ['a text', 'x', true],
    ['true', true, true],
    ['null', null, false],
    ['false', false, false],
    ['zero', 0, false],
    ['the empty text', '', false],
    ['nothing read', undefined, false],
  ])('%s: %s', (_name, value, set) => {
    expect(isLaunchConfSet(value)).toBe(set)
  })
})

it('is written with four-space indentation, members in order, doubled backslashes, no final line feed', () => {
  expect(launchConfText({ sdwebui_dir: '' })).toBe('{\n    "sdwebui_dir": ""\n}')
  expect(launchConfText({ z: 1, sdwebui_dir: 'C:\\sd webui', nested: { a: [1] } })).toBe(
    '{\n    "z": 1,\n    "sdwebui_dir": "C:\\\\sd webui",\n    "nested": {\n        "a": [\n            1\n        ]\n    }\n}',
  )
})

describe('checkLaunchConf', () => {
  it.each<[string, Record<string, string>]>([
    ['no file', {}],
    ['a file holding null', { 'app.conf.json': 'null' }],
    ['an empty file', { 'app.conf.json': '' }],
    ['invalid JSON', { 'app.conf.json': '{"sdwebui_dir": ' }],
    ['a file holding 0', { 'app.conf.json': '0' }],
  ])('%s: writes the default, then opens the dialog', async (_name, files) => {
    const host = fakeHost(files)
    await checkLaunchConf(host.deps)
    expect(host.files['app.conf.json']).toBe('{\n    "sdwebui_dir": ""\n}')
    expect(host.log).toEqual(['read app.conf.json', 'write app.conf.json', 'dialog'])
  })

  it.each([['{}'], ['{"sdwebui_dir": ""}'], ['{"sdwebui_dir": "/srv/sd"}']])(
    'a file holding %s: no dialog, no write',
    async (text) => {
      const host = fakeHost({ 'app.conf.json': text })
      await checkLaunchConf(host.deps)
      expect(host.log).toEqual(['read app.conf.json'])
      expect(host.files['app.conf.json']).toBe(text)
    },
  )

  it('a default that cannot be written: no dialog, the failure goes to the console only', async () => {
    const host = fakeHost({})
    host.deps.writeTextFile = async () => {
      throw new Error('read-only folder')
    }
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(checkLaunchConf(host.deps)).resolves.toBeUndefined()
    expect(host.log).toEqual(['read app.conf.json'])
    expect(consoleError).toHaveBeenCalledOnce()
    consoleError.mockRestore()
  })
})

describe('pickSdWebuiFolder', () => {
  const folder = 'D:\\AI\\stable diffusion'
  async function firstStart(existing: string[]) {
    const host = fakeHost({}, existing)
    await checkLaunchConf(host.deps)
    host.log.length = 0
    host.deps.pickFolder = async () => folder
    return host
  }

  it('cancelled picker: nothing happens', async () => {
    const host = await firstStart([])
    host.deps.pickFolder = async () => null
    await pickSdWebuiFolder(host.deps)
    expect(host.log).toEqual([])
  })

  it('no config.json: the first error only, nothing written', async () => {
    const host = await firstStart([])
    await pickSdWebuiFolder(host.deps)
    expect(host.log).toEqual([
      `exists ${folder}/config.json`,
      'error Cannot find the corresponding configuration. Please check if the selected folder is correct.',
    ])
    expect(host.files['app.conf.json']).toBe('{\n    "sdwebui_dir": ""\n}')
  })

  it('config.json without the extension folder: the second error only, nothing written', async () => {
    const host = await firstStart([`${folder}/config.json`])
    await pickSdWebuiFolder(host.deps)
    expect(host.log).toEqual([
      `exists ${folder}/config.json`,
      `exists ${folder}/extensions/sd-webui-tolvane`,
      'error Cannot find the corresponding folder. Please check if the selected folder is correct.',
    ])
    expect(host.files['app.conf.json']).toBe('{\n    "sdwebui_dir": ""\n}')
  })

  it('a valid folder: stored as given, one shutdown, 1500 ms, then the relaunch', async () => {
    const host = await firstStart([`${folder}/config.json`, `${folder}/extensions/sd-webui-tolvane`])
    await pickSdWebuiFolder(host.deps)
    expect(host.log).toEqual([
      `exists ${folder}/config.json`,
      `exists ${folder}/extensions/sd-webui-tolvane`,
      'info Configuration completed. The application will restart shortly.',
      'write app.conf.json',
      'shutdown',
      'sleep 1500',
      'relaunch',
    ])
    expect(host.files['app.conf.json']).toBe('{\n    "sdwebui_dir": "D:\\\\AI\\\\stable diffusion"\n}')
    expect(launchConfModule.launchConf).toEqual({ sdwebui_dir: folder })
  })

  it('a failed write stops before the shutdown', async () => {
    const host = await firstStart([`${folder}/config.json`, `${folder}/extensions/sd-webui-tolvane`])
    host.deps.writeTextFile = async () => {
      throw new Error('disk full')
    }
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    await pickSdWebuiFolder(host.deps)
    expect(host.log.at(-1)).toBe('info Configuration completed. The application will restart shortly.')
    expect(consoleError).toHaveBeenCalledOnce()
    consoleError.mockRestore()
  })
})
