/*
 * Assembles the two HTML documents the browser-transfer server sends. The working page is three
 * fixed pieces with the session code set between them twice, once as visible text in the badge and
 * once as the script constant that goes out as the token of every API call. From there the script
 * drives itself: it polls the status every 1200 ms, shows the panel and reloads both file lists
 * while the phase is "authorized", and stops polling once the session is refused or rejected. A
 * failed network call changes nothing and is retried at the next poll. The other page is fixed
 * text.
 */
#include "services/web_transfer/web_transfer_page.h"

#include <nlohmann/json.hpp>

#include "utils/json_file.h"

namespace {

// From the document start to the opening of the code badge.
constexpr char kPageHead[] = R"HTML(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Parlio 网页传输</title>
<style>
  * { box-sizing: border-box; }
  body { margin: 0; padding: 24px 16px; font-family: system-ui, -apple-system, "Segoe UI", "PingFang SC", "Microsoft YaHei", sans-serif;
         background: #eef4ff; color: #1c2430; }
  .card { max-width: 720px; margin: 0 auto; background: #fff; border-radius: 16px; padding: 24px;
          box-shadow: 0 8px 28px rgba(47, 125, 255, 0.12); }
  h1 { margin: 0 0 8px; font-size: 24px; }
  h2 { margin: 20px 0 8px; font-size: 16px; }
  .hint { margin: 0 0 16px; color: #5a6472; }
  .badge { display: inline-block; padding: 6px 16px; border-radius: 999px; background: #2f7dff; color: #fff;
           font-size: 22px; font-weight: 700; letter-spacing: 4px; font-family: ui-monospace, Menlo, Consolas, monospace; }
  .row { display: flex; align-items: center; gap: 12px; flex-wrap: wrap; margin: 16px 0; }
  button, .button { display: inline-block; border: 0; border-radius: 10px; padding: 10px 18px; font-size: 15px;
                    background: #2f7dff; color: #fff; cursor: pointer; }
  button.secondary { background: #e3ecff; color: #2f7dff; }
  .status { font-weight: 600; }
  .status.ok { color: #1f9d55; }
  .status.warn { color: #c98a00; }
  .status.err { color: #ff3b30; }
  ul { list-style: none; margin: 0; padding: 0; }
  li { padding: 8px 0; border-bottom: 1px solid #eef1f5; word-break: break-all; }
  li .size { color: #7a8494; margin-left: 6px; }
  a { color: #2f7dff; }
  input[type=file] { display: none; }
</style>
</head>
<body>
<div class="card">
<h1>Parlio 网页传输</h1>
<p class="hint">请确保手机/电脑与当前设备处于同一 Wi-Fi。</p>
<div class="row"><span class="badge" id="code">)HTML";

// Closes the badge, holds the rest of the markup and opens the script up to the code constant.
constexpr char kPageMiddle[] = R"HTML(</span></div>
<div class="row">
<button type="button" class="secondary" id="refresh">刷新状态</button>
<span class="status warn" id="status">正在连接...</span>
</div>
<div id="panel" hidden>
<p>可上传文件到 Parlio，或下载对方共享的文件。</p>
<div class="row">
<label class="button" for="chooser">选择文件上传</label>
<input type="file" id="chooser" multiple>
</div>
<h2>已上传文件</h2>
<ul id="uploaded"></ul>
<h2>可下载文件</h2>
<ul id="downloads"></ul>
</div>
</div>
<script>
const CODE = )HTML";

// The rest of the script and the end of the document.
constexpr char kPageTail[] = R"HTML(;
const POLL_MS = 1200;
const statusEl = document.getElementById('status');
const panel = document.getElementById('panel');
const chooser = document.getElementById('chooser');
const uploadedList = document.getElementById('uploaded');
const downloadList = document.getElementById('downloads');
let pollTimer = null;
// Once an upload has begun, its progress or outcome stays in the status line (until the next
// upload) instead of giving way to the connected text at the next poll.
let uploadShown = false;

function withToken(path) {
  return path + (path.indexOf('?') >= 0 ? '&' : '?') + 'token=' + encodeURIComponent(CODE);
}

async function api(path, options) {
  const res = await fetch(withToken(path), options);
  let data = {};
  try { data = await res.json(); } catch (e) { data = {}; }
  if (data === null || typeof data !== 'object') data = {};
  return { res, data };
}

function setStatus(text, level) {
  statusEl.textContent = text;
  statusEl.className = 'status ' + level;
}

function stopPolling() {
  if (pollTimer !== null) { clearInterval(pollTimer); pollTimer = null; }
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

function sizeText(bytes) {
  const n = typeof bytes === 'number' && isFinite(bytes) ? bytes : 0;
  if (n >= 1048576) return (n / 1048576).toFixed(1) + ' MB';
  return (n / 1024).toFixed(1) + ' KB';
}

// The lists are polled: one is rebuilt only when it changes, so a click on a link is never
// lost to a rebuild between its press and its release.
function setList(list, html) {
  if (list.dataset.shown === html) return;
  list.dataset.shown = html;
  list.innerHTML = html;
}

function showEmpty(list, text) {
  setList(list, '<li>' + escapeHtml(text) + '</li>');
}

async function loadFiles() {
  let r = null;
  try { r = await api('/api/files'); } catch (e) { r = null; }
  if (r === null || !r.res.ok || r.data.ok !== true) {
    showEmpty(uploadedList, '暂无已上传文件');
    showEmpty(downloadList, '暂无可下载文件');
    return;
  }
  const uploaded = Array.isArray(r.data.uploaded) ? r.data.uploaded : [];
  const files = Array.isArray(r.data.files) ? r.data.files : [];
  if (uploaded.length === 0) {
    showEmpty(uploadedList, '尚未上传文件');
  } else {
    setList(uploadedList, uploaded.map((f) =>
      '<li>' + escapeHtml(f.name) + '<span class="size">(' + sizeText(f.bytes) + ')</span></li>').join(''));
  }
  if (files.length === 0) {
    showEmpty(downloadList, '对方尚未选择要发送的文件');
  } else {
    setList(downloadList, files.map((f) => {
      const href = '/api/download/' + encodeURIComponent(f.id) + '?token=' + encodeURIComponent(CODE);
      return '<li><a href="' + escapeHtml(href) + '" download="' + escapeHtml(f.name) + '">' + escapeHtml(f.name) +
        '</a><span class="size">(' + sizeText(f.bytes) + ')</span></li>';
    }).join(''));
  }
}

async function checkStatus() {
  let r;
  try { r = await api('/api/status'); } catch (e) { return; }
  if (!r.res.ok || r.data.ok !== true) {
    setStatus('会话无效或已结束', 'err');
    panel.hidden = true;
    stopPolling();
    return;
  }
  if (r.data.phase === 'authorized') {
    if (!uploadShown) setStatus('已连接，可以传输文件', 'ok');
    panel.hidden = false;
    loadFiles();
  } else if (r.data.phase === 'rejected') {
    setStatus('连接被拒绝，请联系对方重试', 'err');
    panel.hidden = true;
    stopPolling();
  } else {
    setStatus('等待会话就绪...', 'warn');
  }
}

chooser.addEventListener('change', async () => {
  const files = Array.from(chooser.files || []);
  if (files.length === 0) return;
  uploadShown = true;
  setStatus('正在上传...', 'warn');
  for (const file of files) {
    let ok = false;
    try {
      const res = await fetch(withToken('/api/upload'), {
        method: 'POST',
        headers: { 'Content-Type': 'application/octet-stream', 'X-Filename': encodeURIComponent(file.name) },
        body: file,
      });
      ok = res.ok;
    } catch (e) { ok = false; }
    if (!ok) {
      setStatus('上传失败: ' + file.name, 'err');
      return;
    }
  }
  setStatus('上传完成', 'ok');
  chooser.value = '';
  loadFiles();
});

document.getElementById('refresh').addEventListener('click', () => { checkStatus(); });

checkStatus();
pollTimer = setInterval(checkStatus, POLL_MS);
</script>
</body>
</html>
)HTML";

// Has no script, so a browser left on it neither polls nor calls the API, and the user has to open
// a new link. The request handler sends this same text when the code is missing, when it is wrong
// and when the address is blocked, so it must stay worded for all three cases.
constexpr char kInvalidPage[] = R"HTML(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Parlio 网页传输</title>
<style>
  body { margin: 0; padding: 48px 16px; font-family: system-ui, sans-serif; background: #eef4ff; color: #1c2430; }
  .card { max-width: 520px; margin: 0 auto; background: #fff; border-radius: 16px; padding: 24px; text-align: center; }
</style>
</head>
<body>
<div class="card">
<h1>会话无效或已结束</h1>
<p>请在 Parlio 客户端重新创建网页传输会话。</p>
</div>
</body>
</html>
)HTML";

} // namespace

namespace WebTransferPage {

// The pieces fit together only in this order, because each one ends in the middle of something the
// next one finishes: the head stops inside the badge and the middle stops right after "const CODE
// = ". With the code AB12 the badge reads AB12 and the script line becomes const CODE = "AB12";
// with the quotes coming from the JSON dump and the semicolon from the tail. Each place needs its
// own escaping, HTML for the badge and JSON for the script, so the two inserted values can't be
// swapped or shared.
QByteArray joinPageHtml(const QString& code) {
    // Copies the literal up to its terminating zero, so the appends below grow this array and
    // leave the constant as it is for the next request.
    QByteArray page(kPageHead);
    // The badge is HTML text, so markup characters in the code have to become entities: A&B is
    // shown as A&B instead of being read as the start of an entity.
    page += code.toHtmlEscaped().toUtf8();
    // Closes the badge first, then ends where a script expression is expected; whatever is
    // appended next must be a complete JavaScript value, or the whole script fails to parse and
    // the page stays at its connecting text.
    page += kPageMiddle;
    // The code alphabet has no "<", so the literal cannot close the script.
    page += dumpJsonBytes(nlohmann::ordered_json(code.toStdString()));
    // Begins with the semicolon that ends the CODE statement. Its functions read CODE when they
    // run, so the constant has to be defined before this piece, whose last lines start the first
    // status check at once.
    page += kPageTail;
    return page;
}

// Takes no code, so the caller can use it when there is no session at all. The result is a fresh
// copy of the literal that the caller may change or drop.
QByteArray invalidSessionPageHtml() { return QByteArray(kInvalidPage); }

} // namespace WebTransferPage
