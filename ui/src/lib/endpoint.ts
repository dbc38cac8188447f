/** Value of the first `Endpoint = …` line of a WireGuard configuration, or null. */
export function endpointValue(conf: string): string | null {
  for (const line of conf.split(/\r?\n/)) {
    const m = /^\s*endpoint\s*=(.*)$/i.exec(line);
    if (m) return m[1].trim();
  }
  return null;
}

/** The endpoint as the configuration list shows it. */
export function endpointText(conf: string): string {
  return endpointValue(conf) ?? '—';
}

/** Host and port of an endpoint value: "[v6]:port" or "host:port"; anything else has no host. */
export function parseEndpoint(conf: string): { host: string; port: number } | null {
  const v = endpointValue(conf);
  if (v == null) return null;
  const m = /^\[([^\]]+)\]:(\d+)$/.exec(v) ?? /^(.+):(\d+)$/.exec(v);
  if (!m || !m[1]) return null;
  return { host: m[1], port: Number(m[2]) };
}

/** "host:port" as the server list shows it; an IPv6 host keeps its brackets, or its last group would read as the port. */
export function endpointPlace(ep: { host: string; port: number }): string {
  const host = ep.host.includes(':') ? `[${ep.host}]` : ep.host;
  return ep.port ? `${host}:${ep.port}` : host;
}
