import { afterEach, describe, expect, it, vi } from 'vitest'
import { eventBus } from '@/store/eventBus'
import { hostWebUiRoot, startReturnDetection, switchToOwnWebUiTab } from './embedBridge'

type HostPage = Window & {
  onUiTabChange?: (cb: () => void) => void
  get_uiCurrentTabContent?: () => Element
}

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  const w = window as HostPage
  delete w.onUiTabChange
  delete w.get_uiCurrentTabContent
  document.body.innerHTML = ''
})

function countReturns() {
  const handler = vi.fn()
  eventBus.on('returnToTLV', handler)
  return { handler, stop: () => eventBus.off('returnToTLV', handler) }
}

describe('outside an embedding page', () => {
  it('finds our own document, switches nothing and gives up watching tabs after 30 s', async () => {
    vi.useFakeTimers()
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    expect(hostWebUiRoot()).toBe(document)
    expect(() => switchToOwnWebUiTab()).not.toThrow()
    const stop = startReturnDetection()
    await vi.advanceTimersByTimeAsync(29_000)
    expect(log).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1_200)
    expect(log).toHaveBeenCalledExactlyOnceWith('watch tab change failed')
    stop()
  })
})

describe('inside the web UI page', () => {
  it('clicks the button of our own tab', () => {
    document.body.innerHTML = `<div id="tabs"><div><button>a</button><button>b</button></div>
      <div class="tabitem" id="tab_txt2img"></div><div class="tabitem" id="tab_tolvane"></div></div>`
    const clicks: string[] = []
    document.querySelectorAll('button').forEach((b) => b.addEventListener('click', () => clicks.push(b.textContent ?? '')))
    switchToOwnWebUiTab()
    expect(clicks).toEqual(['b'])
  })

  it('emits one returnToTLV per burst of tab changes and visibility changes', async () => {
    vi.useFakeTimers()
    const w = window as HostPage
    let onTabChange: () => void = () => {}
    let current = Object.assign(document.createElement('div'), { id: 'tab_txt2img' })
    w.onUiTabChange = (cb) => (onTabChange = cb)
    w.get_uiCurrentTabContent = () => current
    const { handler, stop: stopCounting } = countReturns()
    const stop = startReturnDetection()
    onTabChange()
    await vi.advanceTimersByTimeAsync(200)
    expect(handler).not.toHaveBeenCalled()
    current = Object.assign(document.createElement('div'), { id: 'tab_tolvane' })
    onTabChange()
    document.dispatchEvent(new Event('visibilitychange'))
    await vi.advanceTimersByTimeAsync(150)
    expect(handler).toHaveBeenCalledTimes(1)
    stop()
    stopCounting()
  })
})
