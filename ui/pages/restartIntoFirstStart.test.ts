import { expect, it, vi } from 'vitest'
import { restartIntoFirstStart } from './restartIntoFirstStart'

it.each([
  ['every step succeeds', undefined, ['shutdown', 'remove app.conf.json', 'relaunch']],
  ['the shutdown fails', 'shutdown', ['shutdown']],
  ['the file cannot be deleted', 'remove', ['shutdown', 'remove app.conf.json']],
])('%s: the steps run in order, each after the previous one', async (_name, failing, expected) => {
  const log: string[] = []
  const step = (name: string, entry: string) => async () => {
    await Promise.resolve()
    log.push(entry)
    if (failing === name) throw new Error(`${name} failed`)
    return null
  }
  const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
  await restartIntoFirstStart({
    shutdownApiServer: step('shutdown', 'shutdown'),
    removeFile: async (path: string) => step('remove', `remove ${path}`)(),
    relaunch: step('relaunch', 'relaunch') as () => Promise<never>,
  })
  expect(log).toEqual(expected)
  expect(consoleError).toHaveBeenCalledTimes(failing ? 1 : 0)
  consoleError.mockRestore()
})
