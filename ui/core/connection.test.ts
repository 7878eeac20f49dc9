import { afterEach, describe, expect, it, vi } from 'vitest'
import { checkConnection, connectionLost, noteServerAnswered, setConnectionProbe } from './connection'

describe('connection check', () => {
  afterEach(() => {
    noteServerAnswered()
    setConnectionProbe(async () => false)
  })

  it('many failures at once ask the server one question, and none while the banner is up', async () => {
    let answer!: (answered: boolean) => void
    const probe = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)))
    setConnectionProbe(probe)
    const checks = Array.from({ length: 20 }, () => checkConnection())
    expect(probe).toHaveBeenCalledTimes(1)
    answer(false)
    await Promise.all(checks)
    expect(connectionLost.value).toBe(true)

    await checkConnection()
    expect(probe).toHaveBeenCalledTimes(1)
  })
})
