// The page runtime, injected by the shell at document start into every page of the program.
// The shell appends the call with the window's label: `(<this function>)("main");`.
// Calls travel as fetch POST requests to the bundle origin; events arrive through __deliver,
// which the shell calls with the event name and the payload's JSON text as arguments.
(function (windowLabel) {
  'use strict'
  if (window.__KESTROVA__) {
    return
  }
  const origin = 'kestrova://localhost'
  const handlers = new Map() // listener id -> { event, handler }

  async function call(cmd, init) {
    const response = await fetch(origin + '/' + encodeURIComponent(cmd), init)
    const text = await response.text()
    let value = null
    if (text.length > 0) {
      try {
        value = JSON.parse(text)
      } catch (error) {
        value = text
      }
    }
    if (response.ok) {
      return value
    }
    throw value
  }

  function invoke(cmd, args) {
    return call(cmd, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args === undefined ? {} : args),
    })
  }

  // Raw bodies go as an ArrayBuffer: a Blob body crashes the web view's network process.
  function invokeRaw(cmd, body, headers) {
    const sent = { 'Content-Type': 'application/octet-stream' }
    for (const [name, value] of Object.entries(headers || {})) {
      sent[name] = String(value)
    }
    let buffer = body
    if (ArrayBuffer.isView(body)) {
      buffer = body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength)
    }
    return call(cmd, { method: 'POST', headers: sent, body: buffer })
  }

  async function listen(event, handler) {
    const id = await invoke('plugin:event|listen', { event })
    handlers.set(id, { event, handler })
    return () => {
      if (handlers.delete(id)) {
        invoke('plugin:event|unlisten', { event, eventId: id }).catch((error) =>
          console.error('[Kestrova] unlisten failed', error),
        )
      }
    }
  }

  function deliver(event, payloadText) {
    let payload
    try {
      payload = JSON.parse(payloadText)
    } catch (error) {
      console.error('[Kestrova] event payload is not JSON', event)
      return
    }
    for (const entry of Array.from(handlers.values())) {
      if (entry.event !== event) {
        continue
      }
      try {
        entry.handler({ event, payload })
      } catch (error) {
        console.error('[Kestrova] event handler failed', event, error)
      }
    }
  }

  Object.defineProperty(window, '__KESTROVA__', {
    value: Object.freeze({ windowLabel, invoke, invokeRaw, listen, __deliver: deliver }),
    writable: true,
    configurable: true,
  })
})
