// Loopback OpenID Connect provider for sign-in tests and local development.
//
// Mounts oidc-provider under /oidc on 127.0.0.1 and prints the issuer on one line once it listens.
// Interactions are completed automatically for one fixed account, so a client that follows the
// redirects (with a cookie jar) ends at the app's redirect URI with a code.
//
// Environment:
//   OIDC_PORT         port to listen on (default 0: any free port)
//   OIDC_CLIENT_ID    production client id (default matches the development build)
//   OIDC_BETA_CLIENT_ID  beta client id (optional)
//   OIDC_TOKEN_TTL    lifetime of ID and access tokens in seconds (default 3600)
//   OIDC_ACCOUNT_ID, OIDC_ACCOUNT_EMAIL, OIDC_ACCOUNT_NAME  the fixed test account
//   OIDC_STATE_DIR    a folder that keeps the signing key and what the provider stores (grants, refresh tokens,
//                     sessions) across restarts, so that the tokens a restarted provider issued earlier still hold;
//                     the run command sets it, tests leave it unset and get a fresh provider each time
import http from 'node:http';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import Provider from 'oidc-provider';

const env = process.env;
const port = Number.parseInt(env.OIDC_PORT ?? '0', 10);
const tokenTtl = Number.parseInt(env.OIDC_TOKEN_TTL ?? '3600', 10);
const account = {
  id: env.OIDC_ACCOUNT_ID ?? 'test-user-0001',
  email: env.OIDC_ACCOUNT_EMAIL ?? 'tester@example.test',
  name: env.OIDC_ACCOUNT_NAME ?? 'Test User',
};

const clients = [];
function addClient(clientId, redirectUri) {
  if (!clientId) return;
  clients.push({
    client_id: clientId,
    application_type: 'native',
    token_endpoint_auth_method: 'none',
    redirect_uris: [redirectUri],
    grant_types: ['authorization_code', 'refresh_token'],
    response_types: ['code'],
  });
}
addClient(env.OIDC_CLIENT_ID ?? 'zantocdevclient000001', 'zantoc-mac://auth/callback');
addClient(env.OIDC_BETA_CLIENT_ID, 'zantoc-mac-beta://auth/callback');

const stateDir = env.OIDC_STATE_DIR;
if (stateDir) fs.mkdirSync(stateDir, { recursive: true, mode: 0o700 });

// Replaces a file of the state folder whole (the provider may stop at any moment), readable by its owner only.
function writeState(name, text) {
  const file = path.join(stateDir, name);
  const temporary = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, text, { mode: 0o600 });
  fs.renameSync(temporary, file);
}

function readState(name) {
  try {
    return JSON.parse(fs.readFileSync(path.join(stateDir, name), 'utf8'));
  } catch (err) {
    if (err.code === 'ENOENT') return undefined;
    // A damaged file starts the provider afresh rather than not at all: the app then asks to sign in again.
    process.stderr.write(`sign-in provider: ignoring ${name} in ${stateDir}: ${err.message}\n`);
    return undefined;
  }
}

function newSigningKey() {
  return crypto.generateKeyPairSync('rsa', { modulusLength: 2048 }).privateKey.export({ format: 'jwk' });
}

let signingKey;
if (stateDir) {
  signingKey = readState('signing-key.json');
  if (!signingKey?.d) {
    signingKey = newSigningKey();
    writeState('signing-key.json', JSON.stringify(signingKey));
  }
} else {
  signingKey = newSigningKey();
}

// The provider's storage kept in one file of the state folder: "<model>:<id>" -> { payload, expiresAt }. Expired
// entries are dropped when the file is read and whenever it is written.
const stored = new Map(Object.entries(stateDir ? readState('store.json') ?? {} : {}));
const isLive = (entry) => entry.expiresAt === null || entry.expiresAt > Date.now();

function saveStore() {
  for (const [key, entry] of stored) {
    if (!isLive(entry)) stored.delete(key);
  }
  writeState('store.json', JSON.stringify(Object.fromEntries(stored)));
}

class StateFolderAdapter {
  constructor(model) {
    this.model = model;
  }

  key(id) {
    return `${this.model}:${id}`;
  }

  async upsert(id, payload, expiresIn) {
    const expiresAt = typeof expiresIn === 'number' ? Date.now() + expiresIn * 1000 : null;
    stored.set(this.key(id), { payload, expiresAt });
    saveStore();
  }

  async find(id) {
    const entry = stored.get(this.key(id));
    return entry && isLive(entry) ? entry.payload : undefined;
  }

  findBy(field, value) {
    for (const [key, entry] of stored) {
      if (key.startsWith(`${this.model}:`) && isLive(entry) && entry.payload[field] === value) return entry.payload;
    }
    return undefined;
  }

  async findByUid(uid) {
    return this.findBy('uid', uid);
  }

  async findByUserCode(userCode) {
    return this.findBy('userCode', userCode);
  }

  async consume(id) {
    const entry = stored.get(this.key(id));
    if (!entry) return;
    entry.payload.consumed = Math.floor(Date.now() / 1000);
    saveStore();
  }

  async destroy(id) {
    if (stored.delete(this.key(id))) saveStore();
  }

  async revokeByGrantId(grantId) {
    for (const [key, entry] of stored) {
      if (entry.payload.grantId === grantId) stored.delete(key);
    }
    saveStore();
  }
}

const server = http.createServer();

function listen() {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });
}

let actualPort;
try {
  actualPort = await listen();
} catch (err) {
  // One line instead of a stack trace: the usual cause is a provider that already runs on the fixed port.
  process.stderr.write(err.code === 'EADDRINUSE'
    ? `sign-in provider: port ${port} on 127.0.0.1 is taken\n`
    : `sign-in provider: cannot listen on port ${port}: ${err.message}\n`);
  process.exit(1);
}
const issuer = `http://127.0.0.1:${actualPort}/oidc`;

const provider = new Provider(issuer, {
  ...(stateDir ? { adapter: StateFolderAdapter } : {}),
  clients,
  jwks: { keys: [{ ...signingKey, kid: 'test-signing-key', alg: 'RS256', use: 'sig' }] },
  cookies: { keys: ['zantoc-test-cookie-key-not-secret'] },
  scopes: ['openid', 'offline_access', 'profile', 'email'],
  claims: {
    openid: ['sub'],
    email: ['email', 'email_verified'],
    profile: ['name'],
  },
  conformIdTokenClaims: false,
  rotateRefreshToken: true,
  features: {
    devInteractions: { enabled: false },
    revocation: { enabled: true },
  },
  interactions: {
    url: (ctx, interaction) => `/oidc/interaction/${interaction.uid}`,
  },
  ttl: {
    AccessToken: tokenTtl,
    IdToken: tokenTtl,
    AuthorizationCode: 60,
    RefreshToken: 30 * 24 * 3600,
    Grant: 30 * 24 * 3600,
    Session: 30 * 24 * 3600,
    Interaction: 3600,
  },
  async findAccount(ctx, id) {
    if (id !== account.id) return undefined;
    return {
      accountId: account.id,
      async claims() {
        return { sub: account.id, email: account.email, email_verified: true, name: account.name };
      },
    };
  },
});

async function completeInteraction(req, res) {
  const details = await provider.interactionDetails(req, res);
  const { prompt, params, session } = details;
  if (prompt.name === 'login') {
    await provider.interactionFinished(req, res, { login: { accountId: account.id } },
      { mergeWithLastSubmission: false });
    return;
  }
  const accountId = session?.accountId ?? account.id;
  let grant = details.grantId ? await provider.Grant.find(details.grantId) : undefined;
  if (!grant) grant = new provider.Grant({ accountId, clientId: params.client_id });
  const missing = prompt.details ?? {};
  if (missing.missingOIDCScope) grant.addOIDCScope(missing.missingOIDCScope.join(' '));
  if (missing.missingOIDCClaims) grant.addOIDCClaims(missing.missingOIDCClaims);
  if (missing.missingResourceScopes) {
    for (const [indicator, scopes] of Object.entries(missing.missingResourceScopes)) {
      grant.addResourceScope(indicator, scopes.join(' '));
    }
  }
  const grantId = await grant.save();
  await provider.interactionFinished(req, res, { consent: { grantId } },
    { mergeWithLastSubmission: true });
}

const providerCallback = provider.callback();
server.on('request', (req, res) => {
  const url = req.url ?? '/';
  if (url.startsWith('/oidc/interaction/')) {
    completeInteraction(req, res).catch((err) => {
      res.statusCode = 400;
      res.setHeader('Content-Type', 'text/plain');
      res.end(`interaction failed: ${err.message}\n`);
    });
    return;
  }
  if (url === '/oidc' || url.startsWith('/oidc/') || url.startsWith('/oidc?')) {
    req.originalUrl = url;
    req.url = url.slice('/oidc'.length) || '/';
    providerCallback(req, res);
    return;
  }
  res.statusCode = 404;
  res.end();
});

process.stdout.write(`${issuer}\n`);

function shutdown() {
  server.close(() => process.exit(0));
  setTimeout(() => process.exit(0), 1000).unref();
}
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
