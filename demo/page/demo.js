// The demo class room: a few engine calls through cefQuery, their answers
// and the engine's events, then the whiteboard plug-in with the pen chosen.
// With "?exit" in its address the page ends the client itself once it is
// done (the headless run of `make demo`).
"use strict";

const autoExit = new URLSearchParams(location.search).has("exit");

// The events table keeps its newest rows on top, below its heading.
function row(table, a, b) {
  const tr = document.createElement("tr");
  for (const text of [a, b]) {
    const td = document.createElement("td");
    td.textContent = text;
    td.title = text;
    tr.appendChild(td);
  }
  const rows = document.getElementById(table).rows;
  if (table == "events")
    rows[0].after(tr);
  else
    rows[rows.length - 1].after(tr);
}

function say(line) {
  console.log("demo: " + line);
}

function call(funcName, params) {
  return new Promise((resolve) => {
    const request = JSON.stringify({funcName: funcName, params: params || {}});
    window.cefQuery({
      request: request,
      onSuccess: (answer) => resolve(answer.trim()),
      onFailure: (code, message) => resolve("failure " + code + " " + message),
    });
  });
}

const waiting = {};
function arrived(name, event) {
  if (waiting[name]) {
    waiting[name](event);
    delete waiting[name];
  }
}

window.onCefCallback = function(event) {
  const name = event && event.funcName;
  const params = JSON.stringify(event && event.params);
  row("events", name, params);
  say("event " + name + " " + params);
  arrived(name, event);
};

// The event, or undefined once `ms` have gone by without it.
function eventOrTimeout(name, ms) {
  return new Promise((resolve) => {
    waiting[name] = resolve;
    setTimeout(() => {
      if (waiting[name]) {
        delete waiting[name];
        say("no " + name + " within " + ms + " ms");
      }
      resolve();
    }, ms);
  });
}

// The whiteboard: an element of the plug-in's registered type, driven by
// the page's commands through postMessage.
const kBoardType = "application/x-ppapi-board";
const kBoardWidth = 640;
const kBoardHeight = 360;
// A yellow pen on the board's dark page; colours are signed 32-bit ARGB.
const kPen = {color: 0xffffd400 | 0, width: 4};
let board = null;
let pageIndex = 0;

const boardCommands = {
  pen: () => ["chooseBrush", kPen],
  eraser: () => ["chooseErase", {type: 3}],  // strokes of every kind
  undo: () => ["chooseUndo", {}],
  clear: () => ["clear", {}],
  newPage: () => ["newPage", {docId: 1, page: ++pageIndex}],
};

function tell([funcName, params]) {
  board.postMessage({funcName: funcName, params: params});
}

function onBoardMessage(event) {
  const name = "board " + (event.data && event.data.funcName);
  const params = Object.assign({}, event.data && event.data.params);
  delete params.data;  // a snapshot's picture
  row("events", name, JSON.stringify(params));
  say(name + " " + JSON.stringify(params));
  arrived(name, event.data);
}

// "#rrggbb" of the middle pixel of a PNG.
async function middleColour(png) {
  const image = await createImageBitmap(new Blob([png], {type: "image/png"}));
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const context = canvas.getContext("2d");
  context.drawImage(image, -Math.floor(image.width / 2),
                    -Math.floor(image.height / 2));
  const [r, g, b] = context.getImageData(0, 0, 1, 1).data;
  return "#" + [r, g, b].map((v) => v.toString(16).padStart(2, "0")).join("");
}

async function startBoard() {
  board = document.createElement("embed");
  board.type = kBoardType;
  board.addEventListener("message", onBoardMessage);
  document.getElementById("boardArea").appendChild(board);
  // The board keeps what is drawn per class: each run is a class of its own.
  tell(["initInstance", {xPos: 0, yPos: 0, width: kBoardWidth,
                         height: kBoardHeight, classId: "demo" + Date.now(),
                         userId: "demo", clientName: "web",
                         devicePixelRatio: window.devicePixelRatio || 1,
                         openDataChannel: false}]);
  tell(["newPage", {docId: 1, page: 0}]);
  tell(boardCommands.pen());
  say("board " + kBoardType + " " + kBoardWidth + "x" + kBoardHeight +
      ", pen chosen");
  for (const button of document.querySelectorAll("button[data-board]")) {
    button.disabled = false;
    button.onclick = () => tell(boardCommands[button.dataset.board]());
  }
  // A snapshot of its page is the board's first answer: it shows the page
  // is there and what it looks like.
  const name = "board requestSnapShortResult";
  const shot = eventOrTimeout(name, 20000);
  tell(["requestSnapShort", {docId: 1, page: 0, type: 1}]);
  const result = await shot;
  if (!result)
    return;
  try {
    say("board page colour " + (await middleColour(result.params.data)));
  } catch (e) {
    say("board snapshot unreadable: " + e);
  }
}

async function run() {
  if (typeof window.cefQuery !== "function") {
    say("this page needs the Lorvan client (no cefQuery here)");
    document.getElementById("status").textContent = "no cefQuery: open me in Lorvan";
    return;
  }
  for (const name of ["GetVersion", "GetOSVersion", "GetCurrentPerform",
                      "InitVQE", "RunVQE"]) {
    const answer = await call(name);
    row("answers", name, answer);
    say(name + " -> " + answer);
  }
  const micResult = eventOrTimeout("onCheckMicResult", 5000);
  const answer = await call("CheckMic");
  row("answers", "CheckMic", answer);
  say("CheckMic -> " + answer);
  await micResult;
  const cancelled = call("CancelCheck");
  row("answers", "CancelCheck", await cancelled);
  say("CancelCheck -> " + (await cancelled));
  await startBoard();
  document.getElementById("status").textContent = "done";
  say("done");
  if (autoExit)
    await call("Shutdown");
}

run();
