PRAGMA foreign_keys = ON;

INSERT INTO store_schema_version (version, applied_at, description)
VALUES (4, '2026-07-10T00:00:00Z', 'CC-29 installed package state, update offers, skipped versions, and org catalog policy');

CREATE TABLE installed_packages (
    workspace_id TEXT NOT NULL REFERENCES workspaces(workspace_id) ON DELETE CASCADE,
    package_id TEXT NOT NULL,
    catalog_entry_id TEXT NOT NULL,
    installed_version TEXT NOT NULL,
    rollback_version TEXT,
    installed_via TEXT NOT NULL,
    review_packet_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    schema_version INTEGER NOT NULL REFERENCES store_schema_version(version),
    payload_json TEXT NOT NULL,
    PRIMARY KEY (workspace_id, package_id)
);

CREATE INDEX idx_installed_packages_workspace ON installed_packages(workspace_id, updated_at);
CREATE INDEX idx_installed_packages_catalog_entry ON installed_packages(workspace_id, catalog_entry_id);

CREATE TABLE package_update_offers (
    workspace_id TEXT NOT NULL REFERENCES workspaces(workspace_id) ON DELETE CASCADE,
    package_id TEXT NOT NULL,
    offered_version TEXT NOT NULL,
    channel TEXT NOT NULL,
    offered_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    schema_version INTEGER NOT NULL REFERENCES store_schema_version(version),
    payload_json TEXT NOT NULL,
    PRIMARY KEY (workspace_id, package_id, offered_version)
);

CREATE INDEX idx_package_update_offers_workspace ON package_update_offers(workspace_id, package_id);

CREATE TABLE package_skipped_versions (
    workspace_id TEXT NOT NULL REFERENCES workspaces(workspace_id) ON DELETE CASCADE,
    package_id TEXT NOT NULL,
    skipped_version TEXT NOT NULL,
    skipped_at TEXT NOT NULL,
    schema_version INTEGER NOT NULL REFERENCES store_schema_version(version),
    payload_json TEXT NOT NULL,
    PRIMARY KEY (workspace_id, package_id, skipped_version)
);

CREATE TABLE org_catalog_policies (
    workspace_id TEXT NOT NULL REFERENCES workspaces(workspace_id) ON DELETE CASCADE,
    package_id TEXT NOT NULL,
    policy TEXT NOT NULL CHECK (policy IN ('allowed', 'pinned', 'blocked')),
    pinned_version TEXT,
    reason TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    schema_version INTEGER NOT NULL REFERENCES store_schema_version(version),
    payload_json TEXT NOT NULL,
    PRIMARY KEY (workspace_id, package_id)
);
