// The application page's main script. Start-up waits for the relay
// configuration step in the head before anything reads the relay settings.
export const relayConfigured = window.__kdxRelayConfigured ?? Promise.resolve();
