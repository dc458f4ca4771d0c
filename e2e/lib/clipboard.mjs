// The desktop clipboard (the X CLIPBOARD selection), read and filled with
// xclip the way another program on the same desktop would.
import { execFileSync, spawn } from 'node:child_process';

const SELECTION = ['-selection', 'clipboard'];

// What the clipboard holds now; '' when nobody offers anything.
export function readClipboard() {
  try {
    return execFileSync('xclip', ['-o', ...SELECTION], { encoding: 'utf8', timeout: 10000, stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
}

// Waits until the clipboard holds a text that `accept` takes.
export async function waitForClipboard(accept, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  let text = '';
  while (Date.now() < deadline) {
    text = readClipboard();
    if (accept(text)) return text;
    await new Promise((r) => setTimeout(r, 150));
  }
  throw new Error(`the clipboard never held ${what}; last: ${JSON.stringify(text.slice(0, 80))}`);
}

// Offers `text` on the clipboard, as a program that copied it. The offer
// ends when another program copies something or `stop` is called.
export function offerOnClipboard(text) {
  const child = spawn('xclip', ['-quiet', '-i', ...SELECTION], { stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end(text);
  return {
    ready: () => waitForClipboard((t) => t === text, 'the offered text'),
    stop: () => { if (child.exitCode === null) child.kill(); },
  };
}
