// Pen to pixel in the page: mouse moves dispatched at the whiteboard's
// overlay canvas (the bundle's libppapi-board.so on a 1920x1080 board, run
// by pepper_host through the plug-in elements' page script, as a class room
// gets it) until the canvas shows the ink; beside it, the same page drawing
// each segment itself on a 2D canvas. One move per animation frame, as the
// browser hands real moves over; three strokes of 150 moves, 8 pixels
// apart. For each move: "drawn", when the canvas holds red at the middle
// of the move's segment (read back from the canvas right after each drawing
// call: the board smooths a stroke through the midpoints of its segments,
// so a move inks up to the middle of its segment and the next move finishes
// it), and "shown", the start of the first animation frame after that,
// which presents it.
// Run: build/bench/pen_bench
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/testing/http_test_server.h"
#include "base/testing/temp_dir.h"
#include "platform/cef/browser/testing/browser_test_util.h"

namespace {

using lorvan::HttpTestResponse;
using lorvan::HttpTestServer;
using lorvan::cef::Json;
using lorvan::cef::testing::RecordingClient;

// The driver both pages share. target() is the canvas that takes the
// moves, ink(x, y) is true when that canvas holds red at (x, y); the page
// calls inked() after each drawing call and start() once it can draw.
const char kDriver[] = R"JS(
var STROKES=3,MOVES=150,STEP=8,X0=100,pending=[],drawn=[],shown=[],
stroke=0,move=0,going=false,done=false;
function now(){return performance.now();}
function mouse(type,x,y){var c=target(),r=c.getBoundingClientRect();
c.dispatchEvent(new MouseEvent(type,{bubbles:true,cancelable:true,
clientX:r.left+x,clientY:r.top+y,button:0,buttons:type==='mouseup'?0:1}));}
function rowY(s){return 300+240*s;}
function inked(){var t=now();
for(var i=0;i<pending.length;){var m=pending[i];
if(ink(m.x,m.y)){m.drawn=t;drawn.push(t-m.t);pending.splice(i,1);
(function(m){requestAnimationFrame(function(){shown.push(now()-m.t);
if(!going&&!pending.length&&shown.length===drawn.length)finish();});})(m);}
else i++;}}
function frame(){if(!going)return;
var y=rowY(stroke),x=X0+STEP*move;
if(move===0)mouse('mousedown',x,y);
else{var m={x:x-STEP/2,y:y,t:now()};pending.push(m);mouse('mousemove',x,y);}
if(++move>MOVES){mouse('mouseup',x,y);move=0;
if(++stroke===STROKES){going=false;return;}}
requestAnimationFrame(frame);}
function start(){if(going||stroke)return;going=true;requestAnimationFrame(frame);}
function pct(a,p){a=a.slice().sort(function(x,y){return x-y;});
return a[Math.min(a.length-1,Math.floor(a.length*p))];}
function finish(){if(done)return;done=true;cefQuery({request:JSON.stringify({moves:STROKES*MOVES,
inked:shown.length,lost:pending.length,
drawnMedian:pct(drawn,.5),drawnP99:pct(drawn,.99),
shownMedian:pct(shown,.5),shownP99:pct(shown,.99)})});}
// Moves whose ink never comes are counted as lost after 5 s.
setInterval(function(){if(going||!stroke)return;
if(!pending.length&&shown.length===drawn.length)finish();
else if(pending.length&&now()-pending[pending.length-1].t>5000)finish();},500);
)JS";

const char kRed[] =
    "function red(d){return d[0]>200&&d[1]<80&&d[2]<80&&d[3]>200;}";

std::string BoardPage() {
  return std::string(R"(<!doctype html><body style="margin:0"><embed id="p"
type="application/x-ppapi-board" style="position:absolute;left:0;top:0;
width:1920px;height:1080px"><script>)") +
         kDriver + kRed + R"JS(
var el=document.getElementById('p'),overlay=null;
function target(){return overlay;}
function ink(x,y){return red(overlay.getContext('2d').getImageData(x,y,1,1).data);}
el.postMessage({funcName:'initInstance',params:{xPos:0,yPos:0,width:1920,
height:1080,classId:'pen'+Date.now(),userId:'7',clientName:'web',
devicePixelRatio:1,openDataChannel:false}});
el.postMessage({funcName:'newPage',params:{docId:1,page:0,dataType:'image/png'}});
el.postMessage({funcName:'chooseBrush',params:{color:-65536,width:6}});
var P=CanvasRenderingContext2D.prototype.putImageData;
CanvasRenderingContext2D.prototype.putImageData=function(img){
P.apply(this,arguments);
if(!overlay&&this.canvas.width===1920&&this.canvas.height===1080){
overlay=this.canvas;setTimeout(start,500);}
if(this.canvas===overlay)inked();};
</script></body>)JS";
}

// The round trip without drawing: the example plug-in reports each move it
// gets as a message, whose arrival counts as the ink.
std::string TransitPage() {
  return std::string(R"(<!doctype html><body style="margin:0"><embed id="p"
type="application/x-ppapi-example" style="position:absolute;left:0;top:0;
width:1920px;height:1080px"><script>)") +
         kDriver + R"JS(
var el=document.getElementById('p'),overlay=null,seen={};
function target(){return overlay;}
function ink(x,y){return seen[x+','+y];}
el.addEventListener('message',function(e){var d=e.data;
if(d&&d.view&&!overlay){var c=document.querySelectorAll('canvas');
overlay=c[c.length-1];setTimeout(start,500);}
if(d&&d.input===2){seen[(d.x-STEP/2)+','+d.y]=true;inked();}});
el.postMessage({hello:1});
</script></body>)JS";
}

std::string ReferencePage() {
  return std::string(R"(<!doctype html><body style="margin:0"><canvas id="c"
width="1920" height="1080" style="position:absolute;left:0;top:0"></canvas>
<script>)") +
         kDriver + kRed + R"JS(
var c=document.getElementById('c'),x=c.getContext('2d'),last=null;
x.fillStyle='#fff';x.fillRect(0,0,1920,1080);
x.strokeStyle='#f00';x.lineWidth=6;x.lineCap='round';x.lineJoin='round';
function target(){return c;}
function ink(px,py){return red(x.getImageData(px,py,1,1).data);}
c.addEventListener('mousedown',function(e){last=[e.offsetX,e.offsetY];});
c.addEventListener('mouseup',function(){last=null;});
c.addEventListener('mousemove',function(e){if(!last)return;
x.beginPath();x.moveTo(last[0],last[1]);x.lineTo(e.offsetX,e.offsetY);x.stroke();
last=[e.offsetX,e.offsetY];inked();});
setTimeout(start,500);
</script></body>)JS";
}

Json RunPage(const std::string& url) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  std::string figures;
  client->on_query = [&](const RecordingClient::Query& q) {
    figures = q.request;
    q.callback->Success("");
    return true;
  };
  Json out;
  if (lorvan::cef::testing::OpenBrowser(client, url)) {
    if (lorvan::cef::testing::RunUntil([&] { return !figures.empty(); },
                                       std::chrono::minutes(3)))
      out = Json::parse(figures, nullptr, false);
    else
      for (const std::string& line : client->console)
        std::fprintf(stderr, "page: %s\n", line.c_str());
    lorvan::cef::testing::CloseBrowser(client);
  }
  return out;
}

void Print(const char* name, const Json& r) {
  std::printf(
      "%-30s shown median %6.1f ms  p99 %6.1f ms   drawn median %6.1f ms  "
      "p99 %6.1f ms   (%d of %d moves inked)\n",
      name, r.value("shownMedian", 0.0), r.value("shownP99", 0.0),
      r.value("drawnMedian", 0.0), r.value("drawnP99", 0.0),
      r.value("inked", 0), r.value("moves", 0));
}

}  // namespace

int main() {
  // The board's journal and logs go to a folder of this run.
  const lorvan::TempDir folder("pen_bench");
  if (folder.path().empty())
    return 1;
  setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
  HttpTestServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  server.SetResponse("/board.html",
                     HttpTestResponse::Make(200, BoardPage(), "text/html"));
  server.SetResponse("/transit.html",
                     HttpTestResponse::Make(200, TransitPage(), "text/html"));
  server.SetResponse("/reference.html",
                     HttpTestResponse::Make(200, ReferencePage(), "text/html"));
  CefSettings settings;
  settings.browser_subprocess_path = LORVAN_PEPPER_HOST;
  if (!lorvan::cef::testing::StartFramework(
          {"--ppapi-out-of-process",
           std::string("--register-pepper-plugins=") + LORVAN_BOARD_PLUGIN +
               ";application/x-ppapi-board," + LORVAN_EXAMPLE_PLUGIN +
               ";application/x-ppapi-example"},
          settings)) {
    std::fprintf(stderr, "headless Chromium did not start\n");
    return 1;
  }
  Json board = RunPage(server.url("/board.html"));
  Json transit = RunPage(server.url("/transit.html"));
  Json reference = RunPage(server.url("/reference.html"));
  lorvan::cef::testing::StopFramework();
  if (!board.is_object() || !transit.is_object() || !reference.is_object()) {
    std::fprintf(stderr, "a run did not finish\n");
    return 1;
  }
  std::printf(
      "\nPen to pixel, 1920x1080, a mouse move dispatched at the canvas until "
      "it shows the ink\n");
  Print("board (pepper_host, overlay)", board);
  Print("input report, no drawing", transit);
  Print("the page's own 2D canvas", reference);
  std::printf(
      "board / page's own            shown median %5.2f  p99 %5.2f\n",
      board.value("shownMedian", 0.0) / reference.value("shownMedian", 1.0),
      board.value("shownP99", 0.0) / reference.value("shownP99", 1.0));
  return 0;
}
