// The closed shadow root on `msgs-host` that holds the drawn messages, out
// of reach of scripts and extensions that read the ordinary document.
import { $, el } from './dom.js';

// The container's own style sheet: styles of the document do not reach in.
// The host element itself still gets the document's rules, and a plain
// :host rule loses to them; the document's reset sets every element's
// padding to 0, so the padding is important here, where it wins.
const SHADOW_CSS = /* css */ `
:host {
  display: flex; flex-direction: column; gap: 12px; overflow-y: auto; padding: 16px !important; flex: 1;
  box-sizing: border-box; font-family: system-ui, -apple-system, 'Inter', 'Segoe UI', sans-serif;
  line-height: 1.45;
}
*, *::before, *::after { box-sizing: border-box; }
.bbl-sent, .bbl-recv { padding: 10px 16px; overflow-wrap: anywhere; font-size: 15px; }
.bbl-sent { background: #14b8a6; color: #0f172a; border-radius: 18px 18px 4px 18px; }
.bbl-recv { background: #1e293b; color: #f1f5f9; border: 1px solid #334155; border-radius: 18px 18px 18px 4px; }
.bbl-sys {
  color: #5eead4; font-size: 12px; text-align: center; padding: 4px 16px;
  background: rgba(20, 184, 166, .08); border-radius: 12px; max-width: 340px; overflow-wrap: anywhere;
}
.prog-row { display: flex; justify-content: flex-end; flex-shrink: 0; }
.prog {
  width: 260px; max-width: 75%; padding: 10px 14px; border-radius: 14px; background: #1e293b;
  border: 1px solid #334155; color: #e2e8f0; font-size: 13px;
}
.prog-name { white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.prog-track { margin: 8px 0 6px; background: #334155; border-radius: 4px; overflow: hidden; }
.prog-status { font-size: 12px; color: #94a3b8; }
.prog-bar { height: 6px; background: #14b8a6; border-radius: 4px; width: 0; transition: width .3s; }
@keyframes fadeUp { from { opacity: 0; transform: translateY(12px); } to { opacity: 1; transform: none; } }
.fade-up { animation: fadeUp .4s ease both; }
@media (prefers-reduced-motion: reduce) { .fade-up { animation: none; } .prog-bar { transition: none; } }

.row-sys { display: flex; justify-content: center; margin: 8px 0; flex-shrink: 0; }
.row { display: flex; margin-bottom: 4px; flex-shrink: 0; }
.row.sent { justify-content: flex-end; }
.row.recv { justify-content: flex-start; }
.col { display: flex; flex-direction: column; max-width: 75%; min-width: 0; }
.row.sent .col { align-items: flex-end; }
.row.recv .col { align-items: flex-start; }
@media (min-width: 640px) { .col { max-width: 320px; } }
@media (min-width: 1024px) { .col { max-width: 384px; } }

.file {
  display: flex; align-items: center; gap: 12px; padding: 12px 16px; border-radius: 16px;
  cursor: pointer; max-width: 100%; min-width: 0;
}
.file.sent { background: #14b8a6; color: #0f172a; }
.file.sent:hover { opacity: .9; }
.file.recv { background: #334155; color: #fff; }
.file.recv:hover { background: #475569; }
.file-icon {
  width: 40px; height: 40px; border-radius: 12px; flex-shrink: 0;
  display: flex; align-items: center; justify-content: center; font-size: 20px;
}
.file.sent .file-icon { background: rgba(0, 0, 0, .15); }
.file.recv .file-icon { background: rgba(255, 255, 255, .1); }
.file-info { min-width: 0; }
.file-name { font-weight: 600; font-size: 14px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.file-size { font-size: 12px; opacity: .7; }

.foot { display: flex; gap: 4px; margin-top: 2px; padding: 0 4px; font-size: 12px; }
.time { color: #94a3b8; }
.tick { color: #2dd4bf; }
.wait { color: #fcd34d; }
.fail { color: #fca5a5; }
.retry { font: inherit; color: #5eead4; background: none; border: 0; cursor: pointer; text-decoration: underline; }
.pq { color: #5eead4; }

.pkt-line {
  font: inherit; font-size: 12px; color: #94a3b8; cursor: pointer; user-select: none; padding: 0 4px;
  background: none; border: 0; text-align: inherit;
}
.pkt-line:hover { color: #cbd5e1; }
:focus-visible { outline: 2px solid #2dd4bf; outline-offset: 2px; }
button.file { font: inherit; border: 0; text-align: left; }
.more-btn {
  align-self: center; flex-shrink: 0; font: inherit; font-size: 12px; color: #cbd5e1; background: #1e293b;
  border: 1px solid #334155; border-radius: 12px; padding: 4px 12px; cursor: pointer;
}
.pkt-box {
  margin-top: 4px; background: #0f172a; border: 1px solid #334155; border-radius: 12px;
  padding: 10px; width: 100%; max-width: 100%;
}
.pkt-prev {
  font-family: 'JetBrains Mono', ui-monospace, 'Cascadia Code', 'Fira Code', monospace;
  font-size: 12px; color: #2dd4bf; opacity: .5; white-space: nowrap; overflow: hidden;
  text-overflow: ellipsis; margin-bottom: 8px;
}
.pkt-copy {
  display: block; width: 100%; background: #14b8a6; color: #0f172a; font-weight: 700;
  font-size: 12px; padding: 6px 0; border: 0; border-radius: 8px; cursor: pointer; font-family: inherit;
}
.pkt-copy:hover { background: #2dd4bf; }
`;

let shadow = null;

export function getMsgsShadow() {
  if (shadow) return shadow;
  const host = $('msgs-host');
  if (!host) return undefined;
  shadow = host.attachShadow({ mode: 'closed' });
  const style = el('style');
  style.textContent = SHADOW_CSS;
  shadow.appendChild(style);
  return shadow;
}


// Keeps the newest row in view.
export function scrollToEnd() {
  const host = $('msgs-host');
  if (host) host.scrollTop = host.scrollHeight;
}
