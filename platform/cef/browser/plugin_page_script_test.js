// The page script's parts that need no page, under node's test runner: the
// script as written and, when run from the build (LORVAN_BUILD_DIR), as
// embedded.
'use strict';
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const vm = require('node:vm');

const scripts = [path.join(__dirname, 'plugin_page_script.js')];
if (process.env.LORVAN_BUILD_DIR)
  scripts.push(path.join(process.env.LORVAN_BUILD_DIR,
                         'platform/cef/browser/plugin_page_script.js'));

// The script is a function of the registered types; without a window it
// answers its pure parts.
function load(file, types) {
  const script = vm.runInThisContext(fs.readFileSync(file, 'utf8'),
                                     {filename: file});
  return script(types);
}

// An element as the script reads it: tag, attributes in order and, for an
// <object>, its <param>s.
function element(tagName, attributes, params) {
  const list = attributes.map(([name, value]) => ({name, value}));
  const found = (pairs, name) => {
    const pair = pairs.find(([n]) => n === name);
    return pair ? pair[1] : null;
  };
  return {
    tagName,
    attributes: list,
    getAttribute: (name) => found(attributes, name),
    getElementsByTagName: (tag) => tag === 'param' ?
        (params || []).map((p) => ({getAttribute: (name) => found(p, name)})) :
        [],
  };
}

function bytes(buffer) {
  return Array.from(new Uint8Array(buffer));
}

for (const file of scripts) {
  const name = path.relative(path.join(__dirname, '../../..'), file);
  const page = load(file, ['application/x-ppapi-board', 'application/x-b']);

  test(`${name}: plug-in elements are embeds and objects of a registered type`,
       () => {
         const cases = [
           ['EMBED', 'application/x-ppapi-board', true],
           ['OBJECT', 'Application/X-PPAPI-Board', true],
           ['EMBED', 'application/x-b', true],
           ['EMBED', 'application/x-c', false],
           ['EMBED', 'application/x-ppapi-board ', false],
           ['EMBED', null, false],
           ['EMBED', '', false],
           ['DIV', 'application/x-ppapi-board', false],
           ['IFRAME', 'application/x-b', false],
         ];
         for (const [tag, type, want] of cases) {
           const el = element(tag, type === null ? [] : [['type', type]]);
           assert.strictEqual(page.isPlugin(el), want, `${tag} ${type}`);
         }
       });

  test(`${name}: attributes come in order, an object's params after them`,
       () => {
         const embed = element(
             'EMBED', [['type', 'application/x-b'], ['src', 'a.bin'],
                       ['data-k', 'v']],
             [[['name', 'ignored'], ['value', 'x']]]);
         assert.deepStrictEqual(page.attrs(embed), [
           ['type', 'application/x-b'], ['src', 'a.bin'], ['data-k', 'v']
         ]);
         const object = element(
             'OBJECT', [['type', 'application/x-b'], ['id', 'o']], [
               [['name', 'a'], ['value', '1']],
               [['value', 'no name']],
               [['name', 'no value']],
             ]);
         assert.deepStrictEqual(page.attrs(object), [
           ['type', 'application/x-b'], ['id', 'o'], ['a', '1'],
           ['', 'no name'], ['no value', '']
         ]);
       });

  test(`${name}: array buffers and their views travel as base64`, () => {
    const buffer = new Uint8Array([0, 1, 254, 255]).buffer;
    assert.deepStrictEqual(page.toVar(buffer), {$arraybuffer: 'AAH+/w=='});
    // A view sends only the bytes it shows.
    const view = new Uint8Array([9, 0, 1, 254, 255, 9]).subarray(1, 5);
    assert.deepStrictEqual(page.toVar(view), {$arraybuffer: 'AAH+/w=='});
    assert.deepStrictEqual(
        page.toVar(new DataView(new Uint8Array([7, 8]).buffer, 1)),
        {$arraybuffer: 'CA=='});
    const back = page.fromVar({$arraybuffer: 'AAH+/w=='});
    assert.ok(back instanceof ArrayBuffer);
    assert.deepStrictEqual(bytes(back), [0, 1, 254, 255]);
    // More than one slice of String.fromCharCode.
    const big = new Uint8Array(100000).map((_, i) => i * 7);
    assert.deepStrictEqual(bytes(page.fromVar(page.toVar(big.buffer))),
                           Array.from(big));
  });

  test(`${name}: values keep their shape both ways`, () => {
    class Thing {
      constructor() {
        this.own = 1;
      }
    }
    Thing.prototype.inherited = 2;
    assert.deepStrictEqual(page.toVar(new Thing()), {own: 1});
    assert.deepStrictEqual(
        page.toVar({a: [1, 'two', null, true, {b: new Uint8Array([1])}]}),
        {a: [1, 'two', null, true, {b: {$arraybuffer: 'AQ=='}}]});
    const nested = page.fromVar({a: [{$arraybuffer: 'AQ=='}, 3], s: 'x'});
    assert.ok(nested.a[0] instanceof ArrayBuffer);
    assert.deepStrictEqual(bytes(nested.a[0]), [1]);
    assert.deepStrictEqual([nested.a[1], nested.s], [3, 'x']);
    // Only an object whose one key is a string $arraybuffer is a buffer.
    for (const v of [
           {$arraybuffer: 'AQ==', other: 1}, {$arraybuffer: 5},
           {$arraybuffer: null}
         ])
      assert.deepStrictEqual(page.fromVar(v), v);
    for (const v of [undefined, null, 0, 'text', false])
      assert.strictEqual(page.fromVar(page.toVar(v)), v);
  });

  test(`${name}: modifiers are the plug-in's bits`, () => {
    const cases = [
      [{}, 0],
      [{shiftKey: true}, 1],
      [{ctrlKey: true}, 2],
      [{altKey: true}, 4],
      [{metaKey: true}, 8],
      [{shiftKey: true, altKey: true, metaKey: true}, 13],
    ];
    for (const [event, want] of cases)
      assert.strictEqual(page.mods(event), want, JSON.stringify(event));
  });

  test(`${name}: cursor types become CSS cursors`, () => {
    // Every type the host passes on (0 to 42), in the plug-in API's order;
    // the whiteboard's move tool shows 0, 8, 9 and 29.
    const table = [
      'default', 'crosshair', 'pointer', 'text', 'wait', 'help', 'e-resize',
      'n-resize', 'ne-resize', 'nw-resize', 's-resize', 'se-resize',
      'sw-resize', 'w-resize', 'ns-resize', 'ew-resize', 'nesw-resize',
      'nwse-resize', 'col-resize', 'row-resize',
      // panning: middle, then east to west
      'all-scroll', 'e-resize', 'n-resize', 'ne-resize', 'nw-resize',
      's-resize', 'se-resize', 'sw-resize', 'w-resize',
      'move', 'vertical-text', 'cell', 'context-menu', 'alias', 'progress',
      'no-drop', 'copy', 'none', 'not-allowed', 'zoom-in', 'zoom-out', 'grab',
      'grabbing'
    ];
    assert.strictEqual(table.length, 43);
    table.forEach((want, type) =>
      assert.strictEqual(page.cursor(type), want, String(type)));
    for (const type of [43, -1, 1.5, undefined])
      assert.strictEqual(page.cursor(type), 'default', String(type));

    // The types the plug-in API's header names.
    const abi = fs.readFileSync(
        path.join(__dirname, '../../ppapi/c/pp_abi.h'), 'utf8');
    const css = {
      POINTER: 'default', CROSS: 'crosshair', HAND: 'pointer', IBEAM: 'text',
      WAIT: 'wait', HELP: 'help', EASTRESIZE: 'e-resize',
      NORTHRESIZE: 'n-resize', NORTHEASTRESIZE: 'ne-resize',
      NORTHWESTRESIZE: 'nw-resize', SOUTHRESIZE: 's-resize',
      SOUTHEASTRESIZE: 'se-resize', SOUTHWESTRESIZE: 'sw-resize',
      WESTRESIZE: 'w-resize', MOVE: 'move', NONE: 'none'
    };
    const named = [...abi.matchAll(/PP_MOUSECURSOR_TYPE_(\w+) = (\d+)/g)];
    assert.strictEqual(named.length, Object.keys(css).length);
    for (const [, kind, value] of named)
      assert.strictEqual(page.cursor(Number(value)), css[kind], kind);
  });
}
