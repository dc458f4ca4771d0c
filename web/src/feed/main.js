// The relay feed page: shows what the relay publishes, nothing else.
import { DEFAULT_RELAY } from '../build-defaults.js';
import { httpBase } from './relay-base.js';

const GRAPH_MINUTES = 12;

window._KELDORIX_RELAY = DEFAULT_RELAY;
const RELAY = httpBase(window._KELDORIX_RELAY || DEFAULT_RELAY);

function drawEmptyGraph() {
  const graph = document.getElementById('activity-graph');
  for (let i = 0; i < GRAPH_MINUTES; i++) {
    const bar = document.createElement('div');
    bar.className = 'activity-bar';
    graph.appendChild(bar);
  }
}

function showRelayHost() {
  try {
    document.getElementById('relay-host').textContent = new URL(RELAY).host;
  } catch {
    document.getElementById('relay-host').textContent = RELAY;
  }
}

drawEmptyGraph();
showRelayHost();
