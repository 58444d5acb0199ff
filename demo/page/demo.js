// The demo class room: a few engine calls through cefQuery, their answers
// and the engine's events. With "?exit" in its address the page ends the
// client itself once it is done (the headless run of `make demo`).
"use strict";

const autoExit = new URLSearchParams(location.search).has("exit");

function row(table, a, b) {
  const tr = document.createElement("tr");
  for (const text of [a, b]) {
    const td = document.createElement("td");
    td.textContent = text;
    tr.appendChild(td);
  }
  document.getElementById(table).appendChild(tr);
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
window.onCefCallback = function(event) {
  const name = event && event.funcName;
  const params = JSON.stringify(event && event.params);
  row("events", name, params);
  say("event " + name + " " + params);
  if (waiting[name]) {
    waiting[name]();
    delete waiting[name];
  }
};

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
  document.getElementById("status").textContent = "done";
  say("done");
  if (autoExit)
    await call("Shutdown");
}

run();
