// The page side of plug-in elements: a function of the registered types (lower
// case), called in every document before the page's own scripts. Its binding
// leaves the window before the page's scripts run, and what the sockets use is
// taken before then too: a socket's address carries its instance's secret, so
// the page must not be able to wrap or replace what carries it.
//
// Each element's socket lives in a dedicated worker: the browser copies every
// frame of the page's own sockets over DevTools, not a worker's. The worker
// gets the address as its first message and answers 1 (open), 0 (closed) or 2
// (the page's policy refused the socket there); strings and frames (handed
// over, not copied) are the plug-in's. Where the policy keeps the worker or its
// socket from running, the document opens the socket itself, so that the page
// sees the refusal as its own.
//
// Whole-line comments and indentation are dropped when the build embeds it
// (embed_script.cmake).
(function (types) {
  // The plug-in's cursor types (the plug-in API's numbers, pp_abi.h) as CSS
  // cursors. CSS has no panning cursors: 20 (middle) is all-scroll and 21 to
  // 28 (east, north, north-east, north-west, south, south-east, south-west,
  // west) the resize cursor of their direction.
  var CURSORS = {
    0: 'default', 1: 'crosshair', 2: 'pointer', 3: 'text', 4: 'wait',
    5: 'help', 6: 'e-resize', 7: 'n-resize', 8: 'ne-resize', 9: 'nw-resize',
    10: 's-resize', 11: 'se-resize', 12: 'sw-resize', 13: 'w-resize',
    14: 'ns-resize', 15: 'ew-resize', 16: 'nesw-resize', 17: 'nwse-resize',
    18: 'col-resize', 19: 'row-resize', 20: 'all-scroll', 21: 'e-resize',
    22: 'n-resize', 23: 'ne-resize', 24: 'nw-resize', 25: 's-resize',
    26: 'se-resize', 27: 'sw-resize', 28: 'w-resize', 29: 'move',
    30: 'vertical-text', 31: 'cell', 32: 'context-menu', 33: 'alias',
    34: 'progress', 35: 'no-drop', 36: 'copy', 37: 'none', 38: 'not-allowed',
    39: 'zoom-in', 40: 'zoom-out', 41: 'grab', 42: 'grabbing'
  };

  // Under node (this script's tests) there is no page: the parts that need
  // none are answered instead.
  if (typeof window === 'undefined')
    return {
      toVar: toVar,
      fromVar: fromVar,
      isPlugin: isPlugin,
      attrs: attrs,
      mods: mods,
      cursor: cursor
    };
  var w = window, d = document, b = w.__lorvanPlugin;
  if (typeof b !== 'function') return;
  try {
    delete w.__lorvanPlugin;
  } catch (e) {}
  // Taken now: the page's scripts may replace any of them later.
  var R = Reflect.apply, WS = w.WebSocket, WK = w.Worker, BL = w.Blob,
      U = w.URL,
      on = w.EventTarget.prototype.addEventListener,
      dataOf =
          Object.getOwnPropertyDescriptor(w.MessageEvent.prototype, 'data').get,
      wsSend = WS.prototype.send, wsClose = WS.prototype.close,
      wsBinary =
          Object.getOwnPropertyDescriptor(WS.prototype, 'binaryType').set,
      wkPost = WK && WK.prototype.postMessage,
      wkEnd = WK && WK.prototype.terminate,
      mkUrl = U.createObjectURL, rmUrl = U.revokeObjectURL,
      bufMove = w.ArrayBuffer.prototype.transfer;
  // Elements by page id; those seen; their records; messages posted to an
  // element before it had a record.
  var next = 0, live = new Map(), known = new WeakSet(), byEl = new WeakMap(),
      pre = new WeakMap(), ticking = false;

  // element.postMessage(v): kept in order until the instance's socket is open.
  function post(el, v) {
    var m = JSON.stringify({t: 'message', data: toVar(v)});
    if (el.isConnected) add(el);
    var p = byEl.get(el);
    if (!p) {
      var q = pre.get(el) || [];
      q.push(m);
      pre.set(el, q);
      return;
    }
    if (p.ws && p.ws.readyState === 1)
      p.ws.send(m);
    else if (!p.ws || p.ws.readyState === 0)
      p.q.push(m);
  }
  [w.HTMLEmbedElement, w.HTMLObjectElement].forEach(function (C) {
    if (C)
      Object.defineProperty(C.prototype, 'postMessage', {
        configurable: true,
        value: function (v) {
          if (isPlugin(this)) post(this, v);
        }
      });
  });

  // Base64 in slices: apply() takes only so many arguments.
  function b64(buf) {
    var s = '', u = new Uint8Array(buf);
    for (var i = 0; i < u.length; i += 32768)
      s += String.fromCharCode.apply(null, u.subarray(i, i + 32768));
    return btoa(s);
  }
  function unb64(t) {
    var s = atob(t), u = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) u[i] = s.charCodeAt(i);
    return u.buffer;
  }
  // A page value as the plug-in's JSON: array buffers (and views of them)
  // become {$arraybuffer: base64}; only own enumerable keys are kept.
  function toVar(v) {
    if (v instanceof ArrayBuffer) return {$arraybuffer: b64(v)};
    if (ArrayBuffer.isView(v))
      return {
        $arraybuffer:
            b64(v.buffer.slice(v.byteOffset, v.byteOffset + v.byteLength))
      };
    if (Array.isArray(v)) return v.map(toVar);
    if (v && typeof v === 'object') {
      var o = {};
      for (var k in v)
        if (Object.prototype.hasOwnProperty.call(v, k)) o[k] = toVar(v[k]);
      return o;
    }
    return v;
  }
  // The way back: an object whose only key is a string $arraybuffer is one.
  function fromVar(v) {
    if (Array.isArray(v)) return v.map(fromVar);
    if (v && typeof v === 'object') {
      var ks = Object.keys(v);
      if (ks.length === 1 && ks[0] === '$arraybuffer' &&
          typeof v.$arraybuffer === 'string')
        return unb64(v.$arraybuffer);
      var o = {};
      for (var i = 0; i < ks.length; i++) o[ks[i]] = fromVar(v[ks[i]]);
      return o;
    }
    return v;
  }
  // The type attribute matches in any case.
  function isPlugin(el) {
    if (el.tagName !== 'EMBED' && el.tagName !== 'OBJECT') return false;
    var t = el.getAttribute('type');
    return !!t && types.indexOf(t.toLowerCase()) >= 0;
  }
  // Attributes in document order; an <object>'s <param>s follow as more.
  function attrs(el) {
    var a = [], i;
    for (i = 0; i < el.attributes.length; i++)
      a.push([el.attributes[i].name, el.attributes[i].value]);
    if (el.tagName === 'OBJECT') {
      var p = el.getElementsByTagName('param');
      for (i = 0; i < p.length; i++)
        a.push([p[i].getAttribute('name') || '', p[i].getAttribute('value') || '']);
    }
    return a;
  }
  // The element's content box in the viewport: [left, top, width, height].
  function box(el) {
    var r = el.getBoundingClientRect(), s = getComputedStyle(el),
        f = parseFloat;
    var l = f(s.borderLeftWidth) + f(s.paddingLeft),
        t = f(s.borderTopWidth) + f(s.paddingTop);
    var rr = f(s.borderRightWidth) + f(s.paddingRight),
        bb = f(s.borderBottomWidth) + f(s.paddingBottom);
    return [
      r.left + l, r.top + t, Math.max(0, r.width - l - rr),
      Math.max(0, r.height - t - bb)
    ];
  }
  function send(p, o) {
    if (p.ws && p.ws.readyState === 1) p.ws.send(JSON.stringify(o));
  }
  // Moves the canvas over the element; the plug-in hears of a new view (in
  // whole CSS pixels and the scale) only when it changed.
  function place(p) {
    var v = box(p.el), s = w.devicePixelRatio || 1, st = p.c.style;
    st.left = (v[0] + w.scrollX) + 'px';
    st.top = (v[1] + w.scrollY) + 'px';
    st.width = v[2] + 'px';
    st.height = v[3] + 'px';
    var r = v.map(Math.round), key = r.join(',') + ',' + s;
    if (key !== p.last && p.ws && p.ws.readyState === 1) {
      p.last = key;
      send(p, {t: 'view', rect: r, scale: s});
    }
    return r;
  }
  // Every frame while any element lives: layout moves them without telling.
  function tick() {
    live.forEach(function (p) {
      if (!p.el.isConnected)
        remove(p);
      else
        place(p);
    });
    if (live.size)
      requestAnimationFrame(tick);
    else
      ticking = false;
  }
  function cursor(type) {
    return CURSORS[type] || 'default';
  }
  function mods(e) {
    return (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0) |
        (e.metaKey ? 8 : 0);
  }
  // A frame: seven little-endian uint32s (the surface's width and height, the
  // changed rectangle's x, y, width and height, a serial), then the
  // rectangle's rows as straight RGBA.
  function draw(p, buf) {
    var h = new DataView(buf), W = h.getUint32(0, true),
        H = h.getUint32(4, true);
    var x = h.getUint32(8, true), y = h.getUint32(12, true),
        cw = h.getUint32(16, true), ch = h.getUint32(20, true);
    if (p.c.width !== W || p.c.height !== H) {
      p.c.width = W;
      p.c.height = H;
    }
    if (cw && ch)
      p.x.putImageData(
          new ImageData(new Uint8ClampedArray(buf, 28, cw * ch * 4), cw, ch), x,
          y);
  }
  function remove(p) {
    live.delete(p.id);
    known.delete(p.el);
    byEl.delete(p.el);
    p.c.remove();
    if (p.ws) p.ws.close();
    b(JSON.stringify({t: 'destroy', id: p.id}));
  }
  // An element's record: a canvas over it that takes its input, and a
  // request for an instance; the answer comes to __lorvanPluginReply.
  function add(el) {
    if (known.has(el)) return;
    known.add(el);
    var id = ++next, c = d.createElement('canvas'),
        p = {id: id, el: el, c: c, x: c.getContext('2d'), q: [], ws: null, last: ''};
    live.set(id, p);
    c.tabIndex = 0;
    c.width = 0;
    c.height = 0;
    c.style.cssText =
        'position:absolute;margin:0;padding:0;border:0;outline:none;z-index:2147483647;';
    byEl.set(el, p);
    var early = pre.get(el);
    if (early) {
      pre.delete(el);
      p.q = early;
    }
    function mouse(type) {
      return function (e) {
        if (type === 'mousedown') c.focus({preventScroll: true});
        if (type === 'contextmenu') e.preventDefault();
        send(p, {
          t: 'input',
          event: {
            type: type,
            x: e.offsetX,
            y: e.offsetY,
            button: type === 'mousemove' || type === 'mouseenter' ||
                    type === 'mouseleave' ?
                -1 :
                e.button,
            clicks: e.detail || 1,
            modifiers: mods(e)
          }
        });
      };
    }
    ['mousedown', 'mouseup', 'mousemove', 'mouseenter', 'mouseleave',
     'contextmenu']
        .forEach(function (t) {
          c.addEventListener(t, mouse(t));
        });
    // Not passive: the wheel scrolls the plug-in, not the page.
    c.addEventListener('wheel', function (e) {
      e.preventDefault();
      send(p, {
        t: 'input',
        event: {type: 'wheel', dx: -e.deltaX, dy: -e.deltaY, modifiers: mods(e)}
      });
    }, {passive: false});
    // A key that types a character is sent twice: as a key and as its text.
    c.addEventListener('keydown', function (e) {
      send(p, {
        t: 'input',
        event: {type: 'keydown', key: e.keyCode, modifiers: mods(e)}
      });
      if (e.key && e.key.length === 1)
        send(p, {
          t: 'input',
          event: {type: 'char', key: e.keyCode, text: e.key, modifiers: mods(e)}
        });
    });
    c.addEventListener('keyup', function (e) {
      send(p, {
        t: 'input',
        event: {type: 'keyup', key: e.keyCode, modifiers: mods(e)}
      });
    });
    c.addEventListener('focus', function () {
      send(p, {t: 'focus', focus: true});
    });
    c.addEventListener('blur', function () {
      send(p, {t: 'focus', focus: false});
    });
    d.documentElement.appendChild(c);
    var r = place(p);
    b(JSON.stringify({
      t: 'create',
      id: id,
      type: el.getAttribute('type'),
      tag: el.tagName.toLowerCase(),
      attrs: attrs(el),
      rect: r,
      scale: w.devicePixelRatio || 1
    }));
    if (!ticking) {
      ticking = true;
      requestAnimationFrame(tick);
    }
  }

  // The worker's source. A refusal by the policy shows as a violation event
  // or as a socket closed at once.
  var SRC = "var s;addEventListener('securitypolicyviolation',function(e){" +
      "if(String(e.blockedURI).indexOf('ws://127.0.0.1')===0)postMessage(2);});" +
      "onmessage=function(e){if(s){s.send(e.data);return;}" +
      "try{s=new WebSocket(e.data);}catch(x){postMessage(2);return;}" +
      "if(s.readyState===3){postMessage(2);return;}" +
      "s.binaryType='arraybuffer';s.onopen=function(){postMessage(1);};" +
      "s.onmessage=function(e){var m=e.data;" +
      "if(typeof m==='string')postMessage(m);else postMessage(m,[m]);};" +
      "s.onclose=function(){postMessage(0);};};";
  // A socket-like object over the worker, or over a socket of the document's
  // own where the worker cannot have one. Only what was taken at the start is
  // called, so the page cannot listen in.
  function Sock(url) {
    var s = {readyState: 0, onopen: null, onmessage: null, onclose: null},
        wk = null, ws = null, done = false;
    function end() {
      if (done) return;
      done = true;
      s.readyState = 3;
      if (wk) {
        R(wkEnd, wk, []);
        wk = null;
      }
      if (s.onclose) s.onclose();
    }
    function direct() {
      if (wk) {
        R(wkEnd, wk, []);
        wk = null;
      }
      try {
        ws = new WS(url);
      } catch (e) {
        end();
        return;
      }
      R(wsBinary, ws, ['arraybuffer']);
      R(on, ws, ['open', function () {
          if (!done) {
            s.readyState = 1;
            if (s.onopen) s.onopen();
          }
        }]);
      R(on, ws, ['message', function (e) {
          if (!done && s.onmessage) s.onmessage(R(dataOf, e, []));
        }]);
      R(on, ws, ['close', end]);
      R(on, ws, ['error', end]);
    }
    s.send = function (m) {
      if (ws)
        R(wsSend, ws, [m]);
      else if (wk)
        R(wkPost, wk, [m]);
    };
    s.close = function () {
      if (ws && !done) {
        s.readyState = 2;
        R(wsClose, ws, []);
      } else {
        end();
      }
    };
    var me;
    try {
      var u = R(mkUrl, U, [new BL([SRC])]);
      try {
        me = new WK(u);
      } finally {
        R(rmUrl, U, [u]);
      }
    } catch (e) {
      direct();
      return s;
    }
    wk = me;
    // Until the worker has answered once, an error means it never ran.
    var up = false;
    R(on, me, ['message', function (e) {
        if (wk !== me) return;
        up = true;
        var m = R(dataOf, e, []);
        if (m === 1) {
          s.readyState = 1;
          if (s.onopen) s.onopen();
        } else if (m === 0) {
          end();
        } else if (m === 2) {
          direct();
        } else if (s.onmessage) {
          s.onmessage(m);
        }
      }]);
    R(on, me, ['error', function () {
        if (wk !== me) return;
        if (up)
          end();
        else
          direct();
      }]);
    R(wkPost, me, [url]);
    return s;
  }
  // The layer's answer to a create request: where the instance listens.
  // Defined, not assigned: the page cannot replace it.
  Object.defineProperty(w, '__lorvanPluginReply', {
    value: function (id, port, secret) {
      var p = live.get(id);
      if (!p || p.ws) return;
      var ws = Sock('ws://127.0.0.1:' + port + '/' + secret);
      p.ws = ws;
      ws.onopen = function () {
        p.last = '';
        place(p);
        if (d.activeElement === p.c) send(p, {t: 'focus', focus: true});
        while (p.q.length) ws.send(p.q.shift());
      };
      ws.onmessage = function (m) {
        if (typeof m === 'string') {
          try {
            m = JSON.parse(m);
          } catch (x) {
            return;
          }
          if (m.t === 'message')
            p.el.dispatchEvent(
                new MessageEvent('message', {data: fromVar(m.data)}));
          else if (m.t === 'cursor')
            p.c.style.cursor = cursor(m.type);
          return;
        }
        // The plug-in waits for the last frame to be drawn before the next.
        draw(p, m);
        ws.send('{"t":"ack"}');
        // Its memory goes now, while the next frame is made: left to the
        // heap's sweeps, hundreds of frames would be freed at once, holding
        // this thread for tens of ms.
        if (bufMove) R(bufMove, m, [0]);
      };
      ws.onclose = function () {
        p.q = [];
        p.x.clearRect(0, 0, p.c.width, p.c.height);
      };
    }
  });

  // The parser can yield inside an <object>: its <param>s are its attributes,
  // so it waits until something follows it in the document or the parse is
  // over.
  var unparsed = new Set();
  function closed(el) {
    if (d.readyState !== 'loading') return true;
    for (var n = el; n; n = n.parentNode)
      if (n.nextSibling) return true;
    return false;
  }
  function want(el) {
    if (el.tagName === 'OBJECT' && !closed(el))
      unparsed.add(el);
    else
      add(el);
  }
  function settle() {
    unparsed.forEach(function (el) {
      if (!el.isConnected) {
        unparsed.delete(el);
      } else if (closed(el)) {
        unparsed.delete(el);
        if (isPlugin(el)) add(el);
      }
    });
  }
  function scan(n) {
    if (n.nodeType !== 1) return;
    if (isPlugin(n)) want(n);
    var l = n.querySelectorAll('embed,object');
    for (var i = 0; i < l.length; i++)
      if (isPlugin(l[i])) want(l[i]);
  }
  // Elements come and go, and a type may be set after the element is in.
  new MutationObserver(function (rs) {
    rs.forEach(function (r) {
      r.addedNodes.forEach(scan);
      if (r.type === 'attributes' && isPlugin(r.target)) want(r.target);
    });
    settle();
    live.forEach(function (p) {
      if (!p.el.isConnected) remove(p);
    });
  }).observe(d, {
    childList: true,
    subtree: true,
    attributes: true,
    attributeFilter: ['type']
  });
  d.addEventListener('readystatechange', settle);
  // The layer logs a policy that forbids the plug-in socket; it does not
  // bypass it.
  d.addEventListener('securitypolicyviolation', function (e) {
    if (String(e.blockedURI).indexOf('ws://127.0.0.1') === 0)
      b(JSON.stringify({t: 'csp', directive: String(e.violatedDirective)}));
  });
  if (d.documentElement) scan(d.documentElement);
})
