import { afterEach, describe, expect, it, vi } from 'vitest'

// A stand-in for the host's forwarding script: it cancels the probe and the calls, answers each
// call through __tlvHostReply, and keeps what it was sent.
function installFakeHost(answer: (msg: { id: number; cmd: string }) => unknown) {
  const sent: { id: number; cmd: string; args: unknown }[] = []
  const onProbe = (e: Event) => e.preventDefault()
  const onCall = (e: Event) => {
    e.preventDefault()
    const msg = JSON.parse((e as CustomEvent<string>).detail)
    sent.push(msg)
    queueMicrotask(() => (window as unknown as { __tlvHostReply: (r: unknown) => void }).__tlvHostReply({ id: msg.id, ok: true, result: answer(msg) }))
  }
  window.addEventListener('tlv-host-probe', onProbe)
  window.addEventListener('tlv-host-call', onCall)
  return {
    sent,
    remove() {
      window.removeEventListener('tlv-host-probe', onProbe)
      window.removeEventListener('tlv-host-call', onCall)
    },
  }
}

afterEach(() => {
  vi.resetModules()
  document.body.innerHTML = ''
  delete (window as unknown as Record<string, unknown>).__tlvHostReply
  delete (window as unknown as Record<string, unknown>).__tlvHostEvent
})

describe('hostBridge', () => {
  it('finds no host in a plain browser tab and fails calls at once', async () => {
    const bridge = await import('./hostBridge')
    expect(bridge.hasHost()).toBe(false)
    await expect(bridge.getTauriConf()).rejects.toThrow('no desktop host')
  })

  it('sends calls as DOM events the host forwards, and takes its replies', async () => {
    const host = installFakeHost((msg) => (msg.cmd === 'get_tauri_conf' ? { port: 51234 } : null))
    const bridge = await import('./hostBridge')
    expect(bridge.hasHost()).toBe(true)
    await expect(bridge.getTauriConf()).resolves.toEqual({ port: 51234 })
    // The first call says the page listens for the host's events.
    expect(host.sent).toEqual([
      { id: 1, cmd: 'events.ready', args: {} },
      { id: 2, cmd: 'get_tauri_conf', args: {} },
    ])
    host.remove()
  })

  it('raises a drop on the element under the drop point and hands every event to listeners', async () => {
    const host = installFakeHost(() => null)
    const bridge = await import('./hostBridge')
    const pane = document.createElement('div')
    document.body.appendChild(pane)
    const dropped: string[][] = []
    pane.addEventListener(bridge.kHostDropEvent, (e) => dropped.push((e as CustomEvent<string[]>).detail))
    const events: string[] = []
    bridge.onHostEvent((e) => events.push(e.type))
    vi.spyOn(document, 'elementFromPoint').mockImplementation((x, y) => (x === 10 && y === 20 ? pane : null))

    const send = (window as unknown as { __tlvHostEvent: (e: unknown) => void }).__tlvHostEvent
    send({ type: 'drop', paths: ['/a/1.png'], x: 10, y: 20 })
    send({ type: 'drop', paths: ['/a/2.png'], x: 300, y: 300 }) // nothing there: no pane sees it
    send({ type: 'recovered' })
    expect(dropped).toEqual([['/a/1.png']])
    expect(events).toEqual(['drop', 'drop', 'recovered'])
    host.remove()
  })
})
